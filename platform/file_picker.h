// Asking the user for a file, behind an interface so that callers can be
// driven without a desktop.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // Shows an open-file dialog. filter: pairs of NUL-terminated texts
  // (label, ';'-separated patterns) ended by an empty text, or null.
  // Returns the chosen path, or nullopt when cancelled or unavailable.
  virtual std::optional<std::string> pick_file(const std::string& title, const char* filter) = 0;
  // A modal message to the user.
  virtual void show_message(const std::string& caption, const std::string& text, bool is_error) = 0;
};

// The desktop picker: zenity, started directly with an argument vector.
// Messages also go to standard error.
class ZenityFilePicker : public FilePicker {
 public:
  std::optional<std::string> pick_file(const std::string& title, const char* filter) override;
  void show_message(const std::string& caption, const std::string& text, bool is_error) override;
};

// The process-wide desktop picker.
FilePicker& desktop_file_picker();

// Runs a program found on PATH with the argument vector argv (argv[0] is the
// program name), without a shell, and returns its exit status (-1 when it
// could not be started). Its standard output is captured into *out when
// given.
int run_program_capture(const std::vector<std::string>& argv, std::string* out);

}  // namespace platform
