// What the tool's console and files differ in between POSIX and Windows.
#pragma once

#include <cstddef>

// Takes the command line in UTF-8 (Windows: the wide command line, converted)
// and puts the standard streams in binary mode where the system has one.
void CLI_TakeCommandLine(int &argc, char **&argv);

// Whether names go to the console in EUC-KR (CP949) rather than UTF-8.
bool CLI_ConsoleIsKorean();

// Whether the command line's texts come in EUC-KR rather than UTF-8.
bool CLI_ArgumentsAreEucKr();

// Whether the user asked for Korean messages.
bool CLI_UserIsKorean();

// The file at path open for reading bytes as they are, not inherited by
// programs the tool starts; -1 with errno set when it does not open.
int CLI_OpenForReading(const char *path);

// Whether a file of this st_mode is a pipe or a socket.
bool CLI_IsStream(unsigned mode);

// Clears memory that held a secret, in a way the compiler cannot drop.
void CLI_Wipe(void *data, std::size_t size);

// Whether a command without --module tries the known drivers of the system
// directory (Windows, where drivers install there) rather than asking for one.
bool CLI_ProbesDrivers();
