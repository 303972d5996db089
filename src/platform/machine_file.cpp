// sigzeit.conf: turns its "COMn = ..." and "NTPSHM = ..." lines into the machine's backends,
// replays and recorders included.
// Every word is checked here and nothing from the file ever reaches a shell; real devices are
// opened only through the opener the caller passes.
#include "machine_file.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "line_recorder.h"
#include "replay.h"
#include "sim_receiver.h"

namespace sigzeit::pc {

namespace {

constexpr int ntpshm_slot = 4;  // after the four COM ports in the table of first lines

// The cast matters: isspace is undefined for negative values, which the bytes of a UTF-8 umlaut
// are wherever char is signed.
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

// Runs of blanks count as one separator, so no word in the result is empty. A text of blanks alone
// gives an empty vector; callers that use front() must rule that out first.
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
  // The last word has no blank behind it to push it.
  if (!word.empty()) words.push_back(word);
  return words;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string in_quotes(const std::string& word) {
  return "»" + word + "«";
}

// 0-3 for COM1-COM4, ntpshm_slot for NTPSHM, -1 for anything else.
int slot_of(const std::string& key) {
  const std::string k = upper(key);
  if (k == "NTPSHM") return ntpshm_slot;
  // The length test comes first so that k[3] exists. "com3" gives 2, while "COM0", "COM5" and
  // "COM10" fall through to -1.
  if (k.size() == 4 && k.compare(0, 3, "COM") == 0 && k[3] >= '1' && k[3] <= '4') {
    return k[3] - '1';
  }
  return -1;
}

// The inverse of slot_of(): slot 2 gives "COM3". Messages therefore show one spelling, whatever
// case the file used.
std::string name_of(int slot) {
  return slot == ntpshm_slot ? std::string("NTPSHM") : "COM" + std::to_string(slot + 1);
}

// A device below /dev/: one word, something after "/dev/", no ".." step out of it.
bool is_device_path(const std::string& value) {
  if (value.compare(0, 5, "/dev/") != 0 || value.size() == 5) return false;
  for (const char c : value) {
    if (is_blank(c)) return false;
  }
  // Whole steps are compared, not substrings: "/dev/a..b" passes, "/dev/../etc" does not.
  std::istringstream steps(value);
  std::string step;
  while (std::getline(steps, step, '/')) {
    if (step == "..") return false;
  }
  return true;
}

// "key=value" or a bare "key"; keys in any case.
struct Option {
  std::string key;
  std::string value;
  bool has_value = false;
};

// Only the first "=" splits, so "record=a=b" has the value "a=b". has_value tells "line=" with
// nothing behind it from a bare "line". The value keeps its case because it may be a file name.
Option option_of(const std::string& word) {
  const auto eq = word.find('=');
  if (eq == std::string::npos) return {lower(word), "", false};
  return {lower(word.substr(0, eq)), word.substr(eq + 1), true};
}

std::optional<std::uint8_t> line_of(const std::string& name) {
  const std::string n = upper(name);
  if (n == "CTS") return msr::cts;
  if (n == "DSR") return msr::dsr;
  if (n == "RI") return msr::ri;
  if (n == "DCD") return msr::dcd;
  return std::nullopt;
}

// A sigrok session file by its name, or by the zip signature at its start.
bool is_sigrok_file(const std::filesystem::path& file) {
  // The extension decides without opening the file, so a missing "x.sr" goes to read_sigrok(),
  // which then reports it.
  if (lower(file.extension().string()) == ".sr") return true;
  std::ifstream in(file, std::ios::binary);
  char magic[4] = {};
  // A file that is missing or shorter than four bytes fails the read and is taken for a trace;
  // read_trace() reports it if it cannot be read.
  return in.read(magic, 4) && magic[0] == 'P' && magic[1] == 'K' && magic[2] == 3 && magic[3] == 4;
}

// Holds the state of one pass over a file: call line() with ascending numbers, then take config. A
// line that fails leaves a message and its slot unset, and parsing goes on with the next line. The
// constructor's arguments are kept as references and must outlive the parser.
class Parser {
 public:
  Parser(const std::string& file_name, const Timebase& time, const DeviceOpener& open_device,
         const std::filesystem::path& base_dir)
      : file_name_(file_name), time_(time), open_device_(open_device), base_dir_(base_dir) {}

  void line(int number, std::string text) {
    number_ = number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // The cut comes before any splitting, so a "#" ends the line even inside a file name.
    const auto hash = text.find('#');
    if (hash != std::string::npos) text.erase(hash);
    text = trim(text);
    if (text.empty()) return;

    const auto equals = text.find('=');
    if (equals == std::string::npos) {
      // front() is valid because the trimmed text is not empty here.
      const std::string first = words_of(text).front();
      if (slot_of(first) >= 0)
        return complain("nach " + in_quotes(first) + " fehlt " + in_quotes("="));
      return complain("unbekanntes Wort " + in_quotes(first));
    }
    const std::string key = trim(text.substr(0, equals));
    const std::string value = trim(text.substr(equals + 1));
    if (key.empty()) return complain("vor " + in_quotes("=") + " fehlt COM1 bis COM4 oder NTPSHM");
    const int slot = slot_of(key);
    if (slot < 0) return complain("unbekanntes Wort " + in_quotes(key));
    // Line numbers start at 1, which leaves 0 free to mean that the slot has not been named.
    if (first_line_[slot] != 0) {
      return complain(name_of(slot) + " ist schon in Zeile " + std::to_string(first_line_[slot]) +
                      " belegt");
    }
    first_line_[slot] = number;
    if (value.empty())
      return complain("bei " + name_of(slot) + " fehlt die Angabe nach " + in_quotes("="));
    if (slot == ntpshm_slot) return ntpshm(value);
    com(slot, value);
  }

  MachineConfig config;

 private:
  // Returns void so that a caller can report and leave in one statement, "return complain(...)".
  void complain(const std::string& what) {
    config.messages.push_back(file_name_ + ", Zeile " + std::to_string(number_) + ": " + what);
  }

  void ntpshm(const std::string& value) {
    const std::vector<std::string> words = words_of(value);
    // line() passes only non-empty trimmed values, so there is a first word.
    const std::string& unit = words.front();
    // The limit of three digits is tested before std::stoi runs, which keeps it from throwing on a
    // long number. "255" passes, "256" fails the range and "0255" the length.
    const bool digits =
        unit.size() <= 3 && unit.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(unit) > 255) {
      return complain(in_quotes(value) + " ist keine Einheit von 0 bis 255");
    }
    // Options gather in locals and reach config only after the last word has passed, so a faulty
    // line leaves ntpshm_unit empty.
    std::uint8_t line = msr::cts;
    bool invert = false;
    for (auto word = words.begin() + 1; word != words.end(); ++word) {
      const Option o = option_of(*word);
      if (o.key == "invert" && !o.has_value) {
        invert = true;
      } else if (o.key == "line" && o.has_value) {
        const auto bit = line_of(o.value);
        if (!bit) return complain("ungültiger Wert in " + in_quotes(*word) + " für NTPSHM");
        line = *bit;
      } else if (word->find_first_not_of("0123456789") == std::string::npos) {
        // A second number, as in "2 3", is reported as a bad unit rather than as an unknown word.
        return complain(in_quotes(value) + " ist keine Einheit von 0 bis 255");
      } else {
        return complain("unbekanntes Wort " + in_quotes(*word));
      }
    }
    config.ntpshm_unit = std::stoi(unit);
    config.ntpshm_line = line;
    config.ntpshm_invert = invert;
  }

  // Works in three stages: take record= out of the words, build the backend that the first word
  // selects, then wrap it in a recorder if one was asked for. The slot is filled at the very end,
  // so every early return leaves the port absent.
  void com(int slot, const std::string& value) {
    std::vector<std::string> words = words_of(value);
    const std::string kind = upper(words.front());
    // record=FILE may follow any backend; the recorded line is the one named by line=.
    std::optional<std::string> record;
    std::uint8_t record_line = msr::cts;
    // No increment in the loop head: erase() already returns the following word. The first word
    // stays because it selects the backend.
    for (auto word = words.begin() + 1; word != words.end();) {
      const Option o = option_of(*word);
      if (o.key == "record" && o.has_value) {
        if (o.value.empty()) return complain("ungültiger Wert in " + in_quotes(*word));
        record = o.value;
        // Removed so that the parsing of each backend below does not meet a word it would refuse.
        // If record= appears twice, the last one counts.
        word = words.erase(word);
        continue;
      }
      if (o.key == "line" && o.has_value) {
        // line= stays in the list because the backend's own parsing looks at it too. An unknown
        // name is passed over here; the device and replay branches below report it.
        if (const auto bit = line_of(o.value)) record_line = *bit;
      }
      ++word;
    }

    std::shared_ptr<SerialBackend> backend;
    // Tests for any leading "/" rather than for "/dev/", so that "/tmp/x" gets the message about
    // devices and not the one about unknown words.
    if (value.front() == '/') {
      if (!is_device_path(words.front())) {
        return complain(in_quotes(value) + " ist kein Gerät unter /dev/");
      }
      // A device takes no option but line=, and that only picks the line for record=; the opener
      // receives the path alone.
      for (auto word = words.begin() + 1; word != words.end(); ++word) {
        const Option o = option_of(*word);
        if (o.key != "line" || !o.has_value)
          return complain("unbekanntes Wort " + in_quotes(*word));
        if (!line_of(o.value)) return complain("ungültiger Wert in " + in_quotes(*word));
      }
      backend = open_device_(words.front());
      if (!backend) return complain(in_quotes(words.front()) + " lässt sich nicht öffnen");
    } else if (kind == "NONE") {
      if (words.size() > 1) return complain("unbekanntes Wort " + in_quotes(words[1]));
      if (record) return complain("ohne Empfänger gibt es nichts aufzuzeichnen");
      // Leaves the slot null, which is how MachineConfig marks an absent port.
      return;
    } else if (kind == "SIM") {
      std::string error;
      backend = make_sim_receiver({words.begin() + 1, words.end()}, time_, error);
      if (!backend) {
        // The general text steps in when the receiver could not be built and gave no reason.
        return complain(error.empty() ? "der simulierte Empfänger lässt sich nicht bauen" : error);
      }
    } else if (kind == "REPLAY") {
      backend = replay(words);
      // replay() has already reported the reason; a second message here would double it.
      if (!backend) return;
    } else {
      return complain("unbekanntes Wort " + in_quotes(words.front()));
    }
    if (record) {
      std::string error;
      // The recorder takes over the backend and goes into the slot in its place. Its file name is
      // resolved in the same way as that of a replay file.
      backend = make_line_recorder(std::move(backend), record_line, in_base(*record), time_, error);
      if (!backend) return complain(error);
    }
    config.com[slot] = std::move(backend);
  }

  // "replay FILE [line=..] [channel=..] [invert]", record= already taken out.
  std::shared_ptr<SerialBackend> replay(const std::vector<std::string>& words) {
    // A word with "=" in second place is read as an option, so "replay line=DCD" is reported as
    // lacking its file.
    if (words.size() < 2 || words[1].find('=') != std::string::npos) {
      complain("bei " + in_quotes(words.front()) + " fehlt die Datei");
      return nullptr;
    }
    ReplayOptions options;
    // Empty means that no channel was named. "channel=" without a value is refused below, so the
    // two cases cannot be confused.
    std::string channel;
    for (auto word = words.begin() + 2; word != words.end(); ++word) {
      const Option o = option_of(*word);
      // Separates a known option with a bad value, reported after the chain, from an unknown
      // option, reported inside it.
      bool ok = true;
      if (o.key == "invert" && !o.has_value) {
        options.invert = true;
      } else if (o.key == "line" && o.has_value) {
        const auto bit = line_of(o.value);
        ok = bit.has_value();
        if (ok) options.line = *bit;
      } else if (o.key == "channel" && o.has_value) {
        ok = !o.value.empty();
        channel = o.value;
      } else {
        complain("unbekannte Option " + in_quotes(*word) + " für replay");
        return nullptr;
      }
      if (!ok) {
        complain("ungültiger Wert in " + in_quotes(*word) + " für replay");
        return nullptr;
      }
    }
    const std::filesystem::path file = in_base(words[1]);
    LineRecording recording;
    std::string error;
    if (!is_sigrok_file(file)) {
      // A trace holds a single line, so a channel is refused before the file is read.
      if (!channel.empty()) {
        complain(in_quotes(words[1]) + " hat keine Kanäle; " + in_quotes("channel=") +
                 " passt nicht");
        return nullptr;
      }
      if (!read_trace(file, recording, error)) {
        complain(error);
        return nullptr;
      }
    } else if (!read_sigrok(file, channel, recording, error)) {
      complain(error);
      return nullptr;
    }
    // Playback time starts with this call, while the configuration is being parsed, not when the
    // port is first read.
    return make_replay(std::move(recording), options, time_);
  }

  std::filesystem::path in_base(const std::string& name) const {
    const std::filesystem::path path(name);
    // An empty base leaves the name relative to the current directory. That also happens when the
    // configuration was loaded by its bare file name, whose parent_path() is empty.
    return path.is_absolute() || base_dir_.empty() ? path : base_dir_ / path;
  }

  const std::string& file_name_;
  const Timebase& time_;
  const DeviceOpener& open_device_;
  const std::filesystem::path& base_dir_;
  int number_ = 0;
  std::array<int, 5> first_line_{};  // line that first named COM1-COM4, NTPSHM; 0 = none yet
};

}  // namespace

MachineConfig parse_machine_file(const std::string& text, const std::string& file_name,
                                 const Timebase& time, const DeviceOpener& open_device,
                                 const std::filesystem::path& base_dir) {
  Parser parser(file_name, time, open_device, base_dir);
  std::istringstream lines(text);
  std::string line;
  // Blank and comment lines are counted too, so the numbers in messages match those in an editor.
  for (int number = 1; std::getline(lines, line); ++number) parser.line(number, line);
  // config is a member and not a local variable, so without the explicit move it would be copied.
  return std::move(parser.config);
}

MachineConfig load_machine_file(const std::filesystem::path& file, const Timebase& time,
                                const DeviceOpener& open_device) {
  const std::string file_name = file.filename().string();
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  // Tested before ec, because a missing file may set ec as well, and only a missing file may lead
  // to the default receiver.
  if (status.type() == std::filesystem::file_type::not_found) {
    MachineConfig defaults;
    std::string error;
    // The empty option list gives the same receiver as a plain "COM1 = sim" line.
    defaults.com[0] = make_sim_receiver({}, time, error);
    if (!defaults.com[0]) defaults.messages.push_back(file_name + ": " + error);
    return defaults;
  }
  // A file that is there but unreadable leaves every port absent rather than putting the
  // simulated receiver where the user meant a real one.
  MachineConfig unreadable;
  unreadable.messages.push_back(file_name + " lässt sich nicht lesen");
  // A directory or other special file is turned away before any attempt to read it.
  if (ec || status.type() != std::filesystem::file_type::regular) return unreadable;
  std::ifstream in(file, std::ios::binary);
  if (!in) return unreadable;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return unreadable;
  return parse_machine_file(text, file_name, time, open_device, file.parent_path());
}

}  // namespace sigzeit::pc
