// The current date and time and their text in the locale's short date and
// long time format (the LC_TIME category of the process's locale).
#pragma once

#include <ctime>
#include <functional>
#include <string>

std::time_t Now();
// Replaces the clock (tests fix the time); an empty function restores it.
void SetNowSource(std::function<std::time_t()> source);

// Date, a blank, then time, in the local time zone.
std::string DateTimeToStr(std::time_t when);
