/*
 * Answers the tool's console questions from the process locale and the environment. One codeset
 * test decides the encoding of names and arguments alike; nl_langinfo reports the locale setlocale
 * last put in force, so that call has to come first.
 */
#include "console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

void CLI_TakeCommandLine(int &, char **&) {}

bool CLI_ConsoleIsKorean() {
    const char *cs = nl_langinfo(CODESET);
    return cs && (!strcasecmp(cs, "EUC-KR") || !strcasecmp(cs, "CP949") || !strcasecmp(cs, "UHC"));
}

bool CLI_ArgumentsAreEucKr() { return CLI_ConsoleIsKorean(); }

bool CLI_UserIsKorean() {
    const char *name = "C";
    // An empty variable counts as unset: LC_ALL="" with LANG=ko_KR.UTF-8 still gives Korean.
    for (const char *var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *v = std::getenv(var);
        if (v != nullptr && *v != '\0') {
            name = v;
            break;
        }
    }
    // The third character must end the language code, so "ko_KR.UTF-8" passes and "kok_IN" does
    // not.
    return std::strncmp(name, "ko", 2) == 0 && (name[2] == '\0' || name[2] == '_' || name[2] == '.');
}

int CLI_OpenForReading(const char *path) { return open(path, O_RDONLY | O_CLOEXEC); }

bool CLI_IsStream(unsigned mode) { return S_ISFIFO(mode) || S_ISSOCK(mode); }

void CLI_Wipe(void *data, std::size_t size) { explicit_bzero(data, size); }

bool CLI_ProbesDrivers() { return false; }
