// Starting a helper program (pinentry, zenity): no shell, arguments as they are.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The full path of the executable name in PATH; empty when there is none.
std::string PLT_FindProgram(const char *name);

// Starts the program at path with argv (argv[0] included) and the process's
// environment. Its standard input reads fdIn and its standard output writes
// fdOut (-1: /dev/null); standard error goes to /dev/null and no other
// descriptor of the process reaches it. The child's pid, or -1.
pid_t PLT_Spawn(const std::string &path, const std::vector<std::string> &argv, int fdIn, int fdOut);

// Waits for pid; its exit status, or -1 when it did not exit normally.
int PLT_WaitExit(pid_t pid);

// write(2) to a pipe whose reader may be gone: EPIPE then, never SIGPIPE,
// and the process's own handling of the signal stays as it is.
ssize_t PLT_WritePipe(int fd, const void *buffer, size_t size);
