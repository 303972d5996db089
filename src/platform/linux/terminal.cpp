// The terminal front end: one thread owns every curses call, redraws the cells of the console
// model that changed, and queues the keys typed as PC key codes. Also gives the terminal back
// after a crash. Linux and ncursesw only; knows nothing of the program.
#define NCURSES_NOMACROS 1
#include "platform/linux/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <stdexcept>

#include "platform/cp437.h"

namespace sigzeit::pc::linux_pc {

// ---- Standard input ----------------------------------------------------------------------

// A program started with standard input, output or error closed would hand that number to the
// next file it opens (the settings file, the sound device), and the keyboard would read that
// file. /dev/null takes the place before anything is opened.
namespace {
const bool standard_files_open = [] {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null_fd = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (null_fd != fd && null_fd >= 0) ::close(null_fd);
    }
  }
  return true;
}();

// True when a read of standard input would return at once without a key: the end of a file
// or pipe, a hung-up line, or no input at all.
bool input_at_end() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  return poll(&input, 1, 0) > 0;
}
}  // namespace

// ---- Pure mappings ------------------------------------------------------------------------

std::vector<std::uint8_t> key_bytes(bool function_key, std::uint32_t code) {
  if (!function_key) {
    switch (code) {
      case '\n':
      case '\r':
        return {13};
      case 127:
      case 8:
        return {8};
      case 0:
        return {};  // would read as the first byte of an extended key
      default:
        if (code <= 0xFF) return {static_cast<std::uint8_t>(code)};
        return {};
    }
  }
  auto extended = [](std::uint8_t scan_code) { return std::vector<std::uint8_t>{0, scan_code}; };
  switch (code) {
    case KEY_ENTER:
      return {13};
    case KEY_BACKSPACE:
      return {8};
    case KEY_UP:
      return extended(scan::up);
    case KEY_DOWN:
      return extended(scan::down);
    case KEY_LEFT:
      return extended(scan::left);
    case KEY_RIGHT:
      return extended(scan::right);
    case KEY_IC:
      return extended(scan::insert);
    case KEY_DC:
      return extended(scan::del);
    case KEY_HOME:
      return extended(scan::home);
    case KEY_END:
      return extended(scan::end);
    case KEY_PPAGE:
      return extended(scan::page_up);
    case KEY_NPAGE:
      return extended(scan::page_down);
    default:
      if (code >= static_cast<std::uint32_t>(KEY_F(1)) &&
          code <= static_cast<std::uint32_t>(KEY_F(10)))
        return extended(static_cast<std::uint8_t>(scan::f1 + (code - KEY_F(1))));
      return {};
  }
}

TerminalColours terminal_colours(std::uint8_t attr, int colors) {
  // PC colour numbers (blue is 1, red 4) in curses order (red is 1, blue 4).
  static constexpr std::array<short, 8> curses_of{COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                                  COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                                  COLOR_YELLOW, COLOR_WHITE};
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  const bool bright = fg >= 8;
  if (colors < 8) return {COLOR_WHITE, COLOR_BLACK, bright};
  TerminalColours c;
  c.bg = curses_of[static_cast<std::size_t>(bg)];
  c.fg = curses_of[static_cast<std::size_t>(fg & 7)];
  if (colors >= 16)
    c.fg = static_cast<short>(c.fg + (bright ? 8 : 0));
  else
    c.bold = bright;
  return c;
}

std::string closing_lines(const Screen& screen) {
  std::string out;
  for (int y = 1; y < screen_rows; ++y) {
    std::string line = screen.row_text(y);
    const auto end = line.find_last_not_of(' ');
    line.erase(end == std::string::npos ? 0 : end + 1);
    out += line;
    out += '\n';
  }
  return out;
}

// ---- Giving the terminal back after a crash --------------------------------------------------

namespace {

constexpr std::array crash_signals{SIGSEGV, SIGABRT, SIGBUS, SIGFPE};

// Prepared while the terminal is taken, read only by the crash handler.
struct CrashRestore {
  termios saved{};
  bool have_saved = false;
  char sequence[256]{};  // attributes off, cursor visible, alternate screen left
  std::size_t sequence_length = 0;
  struct sigaction previous[crash_signals.size()]{};
};
CrashRestore crash_restore;
volatile sig_atomic_t terminal_taken = 0;

void on_crash(int sig) {
  if (terminal_taken) {
    terminal_taken = 0;
    if (crash_restore.have_saved) tcsetattr(STDIN_FILENO, TCSANOW, &crash_restore.saved);
    ssize_t ignored = write(STDOUT_FILENO, crash_restore.sequence, crash_restore.sequence_length);
    (void)ignored;
  }
  // The handler that was there before (the default action in a plain build) takes over.
  for (std::size_t i = 0; i < crash_signals.size(); ++i) {
    if (crash_signals[i] == sig) sigaction(sig, &crash_restore.previous[i], nullptr);
  }
  raise(sig);
}

void append_capability(const char* name) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return;
  const std::size_t n = std::strlen(s);
  auto& r = crash_restore;
  if (r.sequence_length + n > sizeof r.sequence) return;
  std::memcpy(r.sequence + r.sequence_length, s, n);
  r.sequence_length += n;
}

void install_crash_handlers() {
  crash_restore.sequence_length = 0;
  append_capability("sgr0");
  append_capability("cnorm");
  append_capability("rmcup");
  for (std::size_t i = 0; i < crash_signals.size(); ++i) {
    struct sigaction action {};
    action.sa_handler = on_crash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER;
    sigaction(crash_signals[i], &action, &crash_restore.previous[i]);
  }
  terminal_taken = 1;
}

void remove_crash_handlers() {
  terminal_taken = 0;
  for (std::size_t i = 0; i < crash_signals.size(); ++i)
    sigaction(crash_signals[i], &crash_restore.previous[i], nullptr);
}

// ---- Drawing ------------------------------------------------------------------------------

constexpr int redraw_ms = 16;
// In short lines, so that a narrow terminal does not break "80 × 25" apart.
const wchar_t* const too_small_notice[] = {L"Bitte das Terminal",
                                           L"auf mindestens 80\u00A0\u00D7\u00A025 Zeichen",
                                           L"vergr\u00F6\u00DFern."};

// Draws console snapshots on stdscr; lives in the front-end thread.
class Painter {
 public:
  Painter() : colors_(has_colors() ? COLORS : 0) {}

  void draw(const Screen& screen) {
    const int rows = getmaxy(stdscr);
    const int cols = getmaxx(stdscr);
    if (rows < screen_rows || cols < screen_columns) {
      show_notice(rows, cols);
      return;
    }
    if (!all_valid_) werase(stdscr);
    for (int y = 1; y <= screen_rows; ++y) {
      for (int x = 1; x <= screen_columns; ++x) {
        const Cell& cell = screen.at(x, y);
        if (all_valid_ && cell == shown_.at(x, y)) continue;
        put_cell(x, y, cell);
      }
    }
    shown_ = screen;
    all_valid_ = true;
    notice_rows_ = notice_cols_ = 0;
    set_cursor(screen.cursor_visible);
    if (screen.cursor_visible) {
      const int x = std::clamp(screen.cursor_x, 1, screen_columns);
      const int y = std::clamp(screen.cursor_y, 1, screen_rows);
      wmove(stdscr, y - 1, x - 1);
    }
    wrefresh(stdscr);
  }

  // After a change of size everything is drawn anew.
  void invalidate() { all_valid_ = false; }

 private:
  void show_notice(int rows, int cols) {
    all_valid_ = false;
    if (rows == notice_rows_ && cols == notice_cols_) return;
    notice_rows_ = rows;
    notice_cols_ = cols;
    werase(stdscr);
    wattrset(stdscr, A_NORMAL);
    const int first_row = std::max(0, rows / 2 - 1);
    for (int i = 0; i < 3; ++i) {
      const int width = static_cast<int>(std::wcslen(too_small_notice[i]));
      mvwaddwstr(stdscr, first_row + i, std::max(0, (cols - width) / 2), too_small_notice[i]);
    }
    set_cursor(false);
    wrefresh(stdscr);
  }

  void put_cell(int x, int y, const Cell& cell) {
    const TerminalColours c = terminal_colours(cell.attr, colors_);
    char32_t glyph = cp437_to_unicode(cell.ch);
    if (glyph == 0) glyph = U' ';
    const wchar_t text[2] = {static_cast<wchar_t>(glyph), L'\0'};
    cchar_t cc{};
    setcchar(&cc, text, c.bold ? A_BOLD : A_NORMAL, pair_for(c), nullptr);
    mvwadd_wch(stdscr, y - 1, x - 1, &cc);
  }

  short pair_for(const TerminalColours& c) {
    if (colors_ == 0) return 0;
    short& pair = pairs_[static_cast<std::size_t>(c.fg)][static_cast<std::size_t>(c.bg)];
    if (pair == 0) {
      if (next_pair_ >= COLOR_PAIRS) return 0;  // too few pairs: the terminal's default
      pair = static_cast<short>(next_pair_++);
      init_pair(pair, c.fg, c.bg);
    }
    return pair;
  }

  void set_cursor(bool visible) {
    if (cursor_shown_ == static_cast<int>(visible)) return;
    curs_set(visible ? 1 : 0);
    cursor_shown_ = visible ? 1 : 0;
  }

  int colors_ = 0;
  Screen shown_{};
  bool all_valid_ = false;
  int notice_rows_ = 0, notice_cols_ = 0;
  int cursor_shown_ = -1;
  std::array<std::array<short, 8>, 16> pairs_{};
  int next_pair_ = 1;
};

}  // namespace

// ---- The front end ------------------------------------------------------------------------

Terminal::~Terminal() {
  stop();
}

void Terminal::start(const Console& console) {
  std::lock_guard stop_lock(stop_mutex_);
  if (thread_.joinable()) return;
  std::setlocale(LC_ALL, "");
  // Without a locale (plain ASCII) the glyphs of code page 437 could not be drawn; terminals
  // of today take UTF-8.
  if (std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  {
    std::lock_guard lock(state_mutex_);
    running_ = false;
    stopping_ = false;
    start_error_.clear();
  }
  thread_ = std::thread(&Terminal::front_end, this, &console);
  std::unique_lock lock(state_mutex_);
  state_changed_.wait(lock, [&] { return running_ || !start_error_.empty(); });
  if (!start_error_.empty()) {
    const std::string error = start_error_;
    lock.unlock();
    thread_.join();
    throw std::runtime_error(error);
  }
}

void Terminal::stop() {
  std::lock_guard stop_lock(stop_mutex_);
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(state_mutex_);
    stopping_ = true;
  }
  thread_.join();
}

void Terminal::poll(Keyboard& keyboard) {
  std::lock_guard lock(keys_mutex_);
  while (!keys_.empty()) {
    keyboard.press(keys_.front());
    keys_.pop_front();
  }
}

void Terminal::wait(Keyboard& keyboard) {
  std::unique_lock lock(keys_mutex_);
  key_typed_.wait(lock, [&] { return !keys_.empty(); });
  while (!keys_.empty()) {
    keyboard.press(keys_.front());
    keys_.pop_front();
  }
}

void Terminal::front_end(const Console* console) {
  // A change of the terminal's size is reported to this thread, which wakes up for it.
  sigset_t winch;
  sigemptyset(&winch);
  sigaddset(&winch, SIGWINCH);
  pthread_sigmask(SIG_UNBLOCK, &winch, nullptr);

  crash_restore.have_saved = tcgetattr(STDIN_FILENO, &crash_restore.saved) == 0;
  SCREEN* term = newterm(nullptr, stdout, stdin);
  if (term == nullptr) {
    std::lock_guard lock(state_mutex_);
    start_error_ =
        "Das Terminal l\u00E4sst sich nicht als Bildschirm verwenden (TERM pr\u00FCfen).";
    state_changed_.notify_all();
    return;
  }
  cbreak();  // keeps Ctrl-C a signal
  noecho();
  keypad(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  set_escdelay(25);
  wtimeout(stdscr, redraw_ms);
  if (has_colors()) start_color();
  install_crash_handlers();
  {
    std::lock_guard lock(state_mutex_);
    running_ = true;
    state_changed_.notify_all();
  }

  Painter painter;
  std::uint64_t drawn_generation = 0;
  bool drawn = false;
  bool resized = false;
  for (;;) {
    {
      std::lock_guard lock(state_mutex_);
      if (stopping_) break;
    }
    const std::uint64_t generation = console->generation();
    if (!drawn || resized || generation != drawn_generation) {
      if (resized) painter.invalidate();
      painter.draw(console->snapshot());
      drawn_generation = generation;
      drawn = true;
      resized = false;
    }
    wint_t ch = 0;
    const int result = wget_wch(stdscr, &ch);
    if (result == ERR) {
      // No keyboard (standard input at its end): wait as the timeout would, not spin.
      if (input_at_end()) napms(redraw_ms);
      continue;
    }
    if (result == KEY_CODE_YES && ch == KEY_RESIZE) {
      resized = true;
      continue;
    }
    const auto bytes = key_bytes(result == KEY_CODE_YES, static_cast<std::uint32_t>(ch));
    if (bytes.empty()) continue;
    // While the notice hides the page a key would act unseen (an arrow would move the port);
    // only Esc, which ends the program, still goes through.
    const bool hidden = getmaxy(stdscr) < screen_rows || getmaxx(stdscr) < screen_columns;
    if (hidden && bytes != std::vector<std::uint8_t>{27}) continue;
    {
      std::lock_guard lock(keys_mutex_);
      keys_.insert(keys_.end(), bytes.begin(), bytes.end());
    }
    key_typed_.notify_all();
  }

  curs_set(1);
  endwin();
  remove_crash_handlers();
  delscreen(term);
  std::fflush(stdout);
  std::lock_guard lock(state_mutex_);
  running_ = false;
}

}  // namespace sigzeit::pc::linux_pc
