// Subcommands of the reviv tool.
#pragma once

// Each takes the arguments after its name and returns the exit status.
int Cmd_CertInfo(int argc, char **argv);
int Cmd_Demo(int argc, char **argv);
int Cmd_List(int argc, char **argv);
int Cmd_GenKey(int argc, char **argv);
int Cmd_SetKeyUse(int argc, char **argv);
int Cmd_Sign(int argc, char **argv);
int Cmd_Verify(int argc, char **argv);
int Cmd_Put(int argc, char **argv);
int Cmd_Get(int argc, char **argv);
int Cmd_Delete(int argc, char **argv);
int Cmd_Space(int argc, char **argv);
int Cmd_Tokens(int argc, char **argv);
int Cmd_Select(int argc, char **argv);
int Cmd_Dn2Der(int argc, char **argv);
int Cmd_Convert(int argc, char **argv);
int Cmd_Import(int argc, char **argv);
int Cmd_Identify(int argc, char **argv);
