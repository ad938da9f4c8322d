/*
 * Builds the one-line administrator hint from the refused option's name.
 */
#include "service_mode.h"

std::string NeedsAdministratorText(const std::string& option) {
    return option + " needs an administrator: run it from a command prompt opened with "
                    "\"Run as administrator\"";
}
