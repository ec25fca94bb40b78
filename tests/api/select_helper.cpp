// Runs Check on the terminal with the system directory given (and no registry), and writes its
// result and the chosen path to a file: select_helper DIR RESULT_FILE
#include <cstdio>
#include <string>

#include "reviv.h"
#include "support/seams.h"

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    PLT_SetSystemDirectory(argv[1]);
    PLT_SetModuleRegistryDir(argv[1]);  // no registered modules: only the known drivers
    char path[256] = {};
    const int rc = PXAPI_HSM_Check(path, nullptr);
    // Written aside and renamed, so that the reader never sees half a result.
    const std::string partial = std::string(argv[2]) + ".part";
    FILE *f = std::fopen(partial.c_str(), "w");
    if (f == nullptr) return 2;
    std::fprintf(f, "%d %s\n", rc, path);
    std::fclose(f);
    return std::rename(partial.c_str(), argv[2]) == 0 ? 0 : 2;
}
