#include "input/input_error.hpp"

#include <utility>

namespace zeplix {

namespace {

std::string whole_message(const std::string& file, int line, const std::string& detail) {
  return file + ", line " + std::to_string(line) + ": " + detail;
}

}  // namespace

InputError::InputError(std::string file, int line, std::string detail)
    : std::runtime_error(whole_message(file, line, detail)),
      file_(std::move(file)),
      line_(line),
      detail_(std::move(detail)) {}

InputError::InputError(std::string file, int line, std::string expected, std::string found)
    : InputError(std::move(file), line, expected + " was expected, found \"" + found + "\"") {}

InputError InputError::at_end(std::string file, int line, std::string expected) {
  return InputError(std::move(file), line, expected + " was expected, found the end of the file");
}

}  // namespace zeplix
