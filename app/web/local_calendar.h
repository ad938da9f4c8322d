// The local calendar fields of a moment, from the operating system's zone.
#pragma once

#include <ctime>

// False when the system cannot convert the moment.
bool LocalCalendar(std::time_t time, std::tm& local);
