// dod-xm: the commands of the module tool, one per file, and the stdio-backed
// file callbacks they load modules through.
#pragma once

int XmInfoCommand(int argc, char** argv);    // dod-xm info FILE.xm: header, patterns, instruments; exit code
int XmRenderCommand(int argc, char** argv);  // dod-xm render ...: exit code
int XmPlayCommand(int argc, char** argv);    // dod-xm play ...: exit code
bool XmFileCallbacksRegister();              // register callbacks that open the name as a file path; false if refused
