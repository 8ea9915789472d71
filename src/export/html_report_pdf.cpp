/*
 * Prints an HTML document to PDF by running an external browser under a time limit. print_pdf
 * writes the document to a scratch folder, run_bounded starts the browser there and waits for it,
 * and the result is read back and checked before it goes to the target path. Nothing is written to
 * the target until those checks have passed. ScratchFolder removes the working files on return and
 * on a throw alike. find_pdf_printer is separate: it looks up a program path that a caller can
 * hand to print_pdf.
 */
#include "export/html_report_pdf.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "output/atomic_file.hpp"
#include "support/error.hpp"

extern char** environ;

namespace zeplix {

namespace {

namespace fs = std::filesystem;

// A private scratch folder (mkdtemp), removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zeplix7-pdf-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer that ends in a null byte.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw Error(std::string("no scratch folder for the PDF: ") + std::strerror(errno));
    path_ = buf.data();
  }
  ~ScratchFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would hold the same path, and the first of the two to be destroyed would delete the
  // folder under the other.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A file that is missing or cannot be opened gives an empty string, not an error; print_pdf relies
// on this when it looks for the PDF header.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The last line of the browser's messages that says something, for a
// failure's message.
std::string last_message(const std::string& log) {
  std::istringstream in(log);
  std::string line, last;
  while (std::getline(in, line))
    if (line.find_first_not_of(" \t\r") != std::string::npos && line.find("dbus") == std::string::npos) last = line;
  return last.size() > 300 ? last.substr(0, 300) : last;
}

// Runs argv with its standard output and error in `log`, in its own process
// group; returns its wait status, or -1 when it ran out of time (it is then
// killed with its children).
int run_bounded(const std::vector<std::string>& argv, const std::string& home, const std::string& log, int seconds) {
  // The argument and environment arrays are built before the fork, so the child only has to make a
  // few system calls before execve.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The browser's own files go to the scratch folder, not the user's home.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "HOME=", 5) != 0) env_text.emplace_back(*e);
  env_text.push_back("HOME=" + home);
  std::vector<char*> env;
  // The pointers are taken only once env_text is complete, because a growing vector may move its
  // strings and leave earlier pointers dangling.
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  // O_CLOEXEC closes this descriptor at execve, while the copies that dup2 makes as 1 and 2 do not
  // inherit the flag and stay open for the browser.
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) throw Error(std::string("cannot write the printer's log: ") + std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out);
    throw Error(std::string("cannot start ") + argv[0] + ": " + std::strerror(errno));
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(args[0], args.data(), env.data());
    // Reached only when execve fails. _exit skips the exit handlers and the stdio buffers copied
    // from the parent, which exit would run and flush a second time.
    _exit(127);
  }
  ::close(out);
  ::setpgid(pid, pid);  // also here: no race with the child's own call
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    // With WNOHANG the call returns 0 while the child still runs, and the loop then sleeps 50 ms
    // before it asks again.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return status;
    // The negative pid addresses the whole process group. The blocking waitpid then collects the
    // killed child, so that no zombie is left.
    if (std::chrono::steady_clock::now() > end) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The browser's helper processes end with it; any left are ended.
  ::kill(-pid, SIGKILL);
  return status;
}

}  // namespace

std::string find_pdf_printer() {
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::istringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;  // the current folder is not searched
    const std::string candidate = dir + "/" + PDF_PRINTER;
    struct stat st {};
    // Directories often carry the execute bit as well, hence the test for a regular file. The
    // first match in PATH order wins.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

void print_pdf(const std::string& html, const std::string& path, const std::string& printer, int seconds) {
  ScratchFolder scratch;
  const std::string dir = scratch.path();
  const std::string document = dir + "/report.html", pdf = dir + "/report.pdf", profile = dir + "/profile";
  {
    // The inner block closes the file before the browser is started, and flush brings out write
    // errors while they can still be reported.
    std::ofstream out(document, std::ios::binary);
    out << html;
    if (!out.flush()) throw Error::write_failed(path, "the document could not be written for the printer");
  }
  fs::create_directory(profile);
  std::vector<std::string> argv = {printer,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile,
                                   "--no-pdf-header-footer",
                                   "--print-to-pdf=" + pdf};
  // The browser's sandbox refuses to run as root; only then is it left off.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back("file://" + document);
  const int status = run_bounded(argv, dir, dir + "/printer.log", seconds);
  const std::string log = slurp(dir + "/printer.log");
  // This comes first because -1 is run_bounded's own mark for a timeout and not a wait status that
  // the W... macros could decode.
  if (status == -1)
    throw Error::write_failed(path, printer + " did not print the report within " + std::to_string(seconds) + " s");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string why = WIFEXITED(status) ? "ended with status " + std::to_string(WEXITSTATUS(status))
                                              : "was ended by signal " + std::to_string(WTERMSIG(status));
    const std::string said = last_message(log);
    throw Error::write_failed(path, printer + " " + why + (said.empty() ? "" : ": " + said));
  }
  // An exit status of 0 does not prove that a PDF was written; a missing file reads as empty and
  // fails the header test.
  const std::string bytes = slurp(pdf);
  if (bytes.compare(0, 5, "%PDF-") != 0)
    throw Error::write_failed(path, printer + " wrote no PDF" + (last_message(log).empty() ? "" : ": " + last_message(log)));
  write_file_atomically(path, bytes);
}

}  // namespace zeplix
