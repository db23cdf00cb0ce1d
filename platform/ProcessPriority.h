#pragma once
// Stands for the Windows priority classes of a process (GetPriorityClass,
// SetPriorityClass): here the nice value of the whole process. Raising the
// priority (a lower nice value) needs CAP_SYS_NICE; the failure sets the last
// error. Nothing else of the scheduler is touched.

#include <cstdint>

// The nice value of each class: "Normal" 0, "Above Normal" -5, "High" -10,
// "Realtime" -20.
enum : int32_t {
    ePriorityNormal = 0,
    ePriorityAboveNormal = -5,
    ePriorityHigh = -10,
    ePriorityRealtime = -20
};

// The process's nice value; false with the last error set when it cannot be read.
bool PlatformGetProcessNice(int32_t& nice);
// Sets the nice value of every thread of the process; false with the last error set.
bool PlatformSetProcessNice(int32_t nice);
