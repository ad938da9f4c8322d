// OpenSSL's start, before its first use in the program.
#pragma once

// On Windows, OpenSSL would read a configuration file (and the engines and
// providers it names) from the folder compiled into the static build: a
// Linux path, which Windows takes as a folder on the current drive that any
// user may create. The programs there read none; elsewhere the system's own
// file is read as usual.
void SetUpOpenSsl();
