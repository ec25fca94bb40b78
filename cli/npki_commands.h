// The commands that bring a certificate of disk onto the token and check the
// identity number against it. Each takes the arguments after its name and
// returns the exit status.
#pragma once

int Cmd_Import(int argc, char **argv);
int Cmd_Identify(int argc, char **argv);
