// sigzeit.conf: turns its "COMn = ..." and "NTPSHM = ..." lines into the machine's backends.
// Every word is checked here and nothing from the file ever reaches a shell; real devices are
// opened only through the opener the caller passes.
#include "machine_file.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "sim_receiver.h"

namespace sigzeit::pc {

namespace {

constexpr int ntpshm_slot = 4;  // after the four COM ports in the table of first lines

bool is_blank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string trim(const std::string& s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && is_blank(s[begin])) ++begin;
  while (end > begin && is_blank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

std::vector<std::string> words_of(const std::string& s) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : s) {
    if (is_blank(c)) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string quoted(const std::string& word) {
  return "»" + word + "«";
}

// 0-3 for COM1-COM4, ntpshm_slot for NTPSHM, -1 for anything else.
int slot_of(const std::string& key) {
  const std::string k = upper(key);
  if (k == "NTPSHM") return ntpshm_slot;
  if (k.size() == 4 && k.compare(0, 3, "COM") == 0 && k[3] >= '1' && k[3] <= '4') {
    return k[3] - '1';
  }
  return -1;
}

std::string name_of(int slot) {
  return slot == ntpshm_slot ? std::string("NTPSHM") : "COM" + std::to_string(slot + 1);
}

// A device below /dev/: one word, something after "/dev/", no ".." step out of it.
bool is_device_path(const std::string& value) {
  if (value.compare(0, 5, "/dev/") != 0 || value.size() == 5) return false;
  for (const char c : value) {
    if (is_blank(c)) return false;
  }
  std::istringstream steps(value);
  std::string step;
  while (std::getline(steps, step, '/')) {
    if (step == "..") return false;
  }
  return true;
}

class Parser {
 public:
  Parser(const std::string& file_name, const Timebase& time, const DeviceOpener& open_device)
      : file_name_(file_name), time_(time), open_device_(open_device) {}

  void line(int number, std::string text) {
    number_ = number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const auto hash = text.find('#');
    if (hash != std::string::npos) text.erase(hash);
    text = trim(text);
    if (text.empty()) return;

    const auto equals = text.find('=');
    if (equals == std::string::npos) {
      const std::string first = words_of(text).front();
      if (slot_of(first) >= 0) return complain("nach " + quoted(first) + " fehlt " + quoted("="));
      return complain("unbekanntes Wort " + quoted(first));
    }
    const std::string key = trim(text.substr(0, equals));
    const std::string value = trim(text.substr(equals + 1));
    if (key.empty()) return complain("vor " + quoted("=") + " fehlt COM1 bis COM4 oder NTPSHM");
    const int slot = slot_of(key);
    if (slot < 0) return complain("unbekanntes Wort " + quoted(key));
    if (first_line_[slot] != 0) {
      return complain(name_of(slot) + " ist schon in Zeile " + std::to_string(first_line_[slot]) +
                      " belegt");
    }
    first_line_[slot] = number;
    if (value.empty())
      return complain("bei " + name_of(slot) + " fehlt die Angabe nach " + quoted("="));
    if (slot == ntpshm_slot) return ntpshm(value);
    com(slot, value);
  }

  MachineConfig config;

 private:
  void complain(const std::string& what) {
    config.messages.push_back(file_name_ + ", Zeile " + std::to_string(number_) + ": " + what);
  }

  void ntpshm(const std::string& value) {
    const bool digits =
        value.size() <= 3 && value.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(value) > 255) {
      return complain(quoted(value) + " ist keine Einheit von 0 bis 255");
    }
    config.ntpshm_unit = std::stoi(value);
  }

  void com(int slot, const std::string& value) {
    const std::vector<std::string> words = words_of(value);
    const std::string kind = upper(words.front());
    if (value.front() == '/') {
      if (!is_device_path(value)) return complain(quoted(value) + " ist kein Gerät unter /dev/");
      auto backend = open_device_(value);
      if (!backend) return complain(quoted(value) + " lässt sich nicht öffnen");
      config.com[slot] = std::move(backend);
    } else if (kind == "NONE") {
      if (words.size() > 1) return complain("unbekanntes Wort " + quoted(words[1]));
    } else if (kind == "SIM") {
      std::string error;
      auto backend = make_sim_receiver({words.begin() + 1, words.end()}, time_, error);
      if (!backend) {
        return complain(error.empty() ? "der simulierte Empfänger lässt sich nicht bauen" : error);
      }
      config.com[slot] = std::move(backend);
    } else if (kind == "REPLAY") {
      complain(quoted(words.front()) + " gibt es in dieser Fassung noch nicht");
    } else {
      complain("unbekanntes Wort " + quoted(words.front()));
    }
  }

  const std::string& file_name_;
  const Timebase& time_;
  const DeviceOpener& open_device_;
  int number_ = 0;
  std::array<int, 5> first_line_{};  // line that first named COM1-COM4, NTPSHM; 0 = none yet
};

}  // namespace

MachineConfig parse_machine_file(const std::string& text, const std::string& file_name,
                                 const Timebase& time, const DeviceOpener& open_device) {
  Parser parser(file_name, time, open_device);
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) parser.line(number, line);
  return std::move(parser.config);
}

MachineConfig load_machine_file(const std::filesystem::path& file, const Timebase& time,
                                const DeviceOpener& open_device) {
  const std::string file_name = file.filename().string();
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    MachineConfig defaults;
    std::string error;
    defaults.com[0] = make_sim_receiver({}, time, error);
    if (!defaults.com[0]) defaults.messages.push_back(file_name + ": " + error);
    return defaults;
  }
  // A file that is there but unreadable leaves every port absent rather than putting the
  // simulated receiver where the user meant a real one.
  MachineConfig unreadable;
  unreadable.messages.push_back(file_name + " lässt sich nicht lesen");
  if (ec || status.type() != std::filesystem::file_type::regular) return unreadable;
  std::ifstream in(file, std::ios::binary);
  if (!in) return unreadable;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return unreadable;
  return parse_machine_file(text, file_name, time, open_device);
}

}  // namespace sigzeit::pc
