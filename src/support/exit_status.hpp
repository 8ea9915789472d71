// The exit statuses of the program, one name each: the dialog, the batch
// commands, the import, the budget and the tools all end with one of these.
#pragma once

namespace zeplix {

inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_INPUT = 2;         // bad input or a refused output
inline constexpr int EXIT_END_OF_INPUT = 3;  // the console input ended
inline constexpr int EXIT_WRITE_FAILED = 4;  // an output could not be written
inline constexpr int EXIT_NOT_PRINTED = 5;   // the report is in PRN.txt, not printed
inline constexpr int EXIT_CONSOLE_LOST = 6;  // standard output could not be written
inline constexpr int EXIT_NO_MEMORY = 7;     // memory ran out
// A batch run whose result is not a result: an activity that is not a
// finite number above zero or an uncertainty that is not finite. The dialog
// never ends with it: its report is the same either way.
inline constexpr int EXIT_FAILED_ANALYSIS = 8;

// The tools beside the program (the generator, the validation page, the
// coverage study, the identity check of the exponential) end with
// EXIT_DONE, EXIT_INPUT for options they cannot use, or this one: the work
// could not be done, or the check found a difference.
inline constexpr int EXIT_TOOL_FAILED = 1;

}  // namespace zeplix
