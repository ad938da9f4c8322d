/*
 * Converts with localtime_r, which fills the caller's tm, not shared storage.
 */
#include "local_calendar.h"

bool LocalCalendar(std::time_t time, std::tm& local) {
    return localtime_r(&time, &local) != nullptr;
}
