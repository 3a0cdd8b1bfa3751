// The Expert Advisor's shared files keep to the subset of MQL5 that C++ reads alike
// (shared_subset.txt), and no file of the Expert Advisor imports a DLL.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The rules as read from the subset's text file. `check` uses the first four lists for the shared
// files, and `check_mq5` uses the last three together with the keywords.
struct Subset {
  std::set<std::string> directives;
  std::set<std::string> words;  // keywords and built-ins
  // Also contained in `words`. They are kept separately because `if (` or `while (` looks like a
  // call, and `check_mq5` has to let keywords through without letting the built-ins through.
  std::set<std::string> keywords;
  // Holds both names such as `auto` and tokens such as `::`. `check` compares the names with whole
  // words and searches for the tokens in the text.
  std::vector<std::string> forbidden;
  // What BridgeEA.mq5 may hold besides `input` lines.
  std::set<std::string> mq5_directives, mq5_handlers, mq5_calls;
};

// Sorts the file's words by the `[section]` heading above them. A section whose name is not tested
// for below adds to the general word list, so new groups of built-ins need no change here.
Subset read_subset(const fs::path& file) {
  Subset s;
  std::ifstream in(file);
  std::string line, section;
  while (std::getline(in, line)) {
    // A line starting with # is a comment, except in sections whose name ends in "directives",
    // where the entries themselves start with #.
    if (line.empty() || (line[0] == '#' && !section.ends_with("directives"))) continue;
    if (line.front() == '[') {
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    std::istringstream words(line);
    for (std::string w; words >> w;) {
      if (section == "directives") s.directives.insert(w);
      else if (section == "forbidden") s.forbidden.push_back(w);
      else if (section == "mq5 directives") s.mq5_directives.insert(w);
      else if (section == "mq5 handlers") s.mq5_handlers.insert(w);
      else if (section == "mq5 calls") s.mq5_calls.insert(w);
      else s.words.insert(w);
      // Not part of the chain above: a keyword has already gone into `words` through the last
      // branch and is now added here as well.
      if (section == "keywords") s.keywords.insert(w);
    }
  }
  return s;
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Comments, strings and character literals blanked out; line breaks kept.
std::string code_only(const std::string& text) {
  // Works on a copy of the same length and only overwrites characters, so line numbers found in
  // the result are those of the original file.
  std::string out = text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 2, "//") == 0) {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (out.compare(i, 2, "/*") == 0) {
      const std::size_t end = std::min(out.find("*/", i + 2), out.size() - 2) + 2;
      for (; i < end; ++i)
        if (out[i] != '\n') out[i] = ' ';
    } else if (out[i] == '"' || out[i] == '\'') {
      const char quote = out[i];
      for (++i; i < out.size() && out[i] != quote; ++i) {
        // Steps over the escaped character as well, so the quote in `\"` does not end the string
        // early.
        if (out[i] == '\\') out[i++] = ' ';
        out[i] = ' ';
      }
    }
  }
  return out;
}

// The cast is needed because `isalnum` is undefined for negative values, which the bytes of
// non-ASCII text can have where char is signed.
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string trimmed(const std::string& s) {
  const auto a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

struct Word {
  std::string name;
  bool call;  // followed by an opening parenthesis
};

// `x = Foo (3)` gives x, not a call, and Foo, a call. A token that starts with a digit is dropped
// whole, so the letters of 0xFF do not turn up as a word.
std::vector<Word> words_of(const std::string& line) {
  std::vector<Word> out;
  for (std::size_t i = 0; i < line.size();) {
    if (!word_char(line[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < line.size() && word_char(line[i])) ++i;
    if (std::isdigit(static_cast<unsigned char>(line[start]))) continue;
    // Blanks may stand between the name and its parenthesis, but a line break may not, since a
    // single line is looked at.
    std::size_t j = i;
    while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
    out.push_back({line.substr(start, i - start), j < line.size() && line[j] == '('});
  }
  return out;
}

// Every departure from the subset, one line each.
std::vector<std::string> check(const std::string& name, const std::string& text, const Subset& subset,
                               const std::set<std::string>& defined) {
  std::vector<std::string> faults;
  const std::string code = code_only(text);
  std::istringstream lines(code);
  int number = 0;
  // The code without blanks, so that `= {` is found as `={`. Line breaks stay in, which keeps a
  // token from being put together from the end of one line and the start of the next.
  std::string compact;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    const std::string where = name + ":" + std::to_string(number) + ": ";
    const auto first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] == '#') {
      std::string directive = line.substr(first, line.find_first_of(" \t", first) - first);
      if (!subset.directives.contains(directive)) faults.push_back(where + "directive " + directive);
      // A directive is judged by its name alone. The rest of its line reaches neither the word
      // check nor `compact`.
      continue;
    }
    for (char c : line)
      if (c != ' ' && c != '\t') compact.push_back(c);
    compact.push_back('\n');
    for (const auto& [w, call] : words_of(line)) {
      if (std::find(subset.forbidden.begin(), subset.forbidden.end(), w) != subset.forbidden.end()) {
        faults.push_back(where + "uses " + w);
      } else if (call && !subset.words.contains(w) && !defined.contains(w) && !w.starts_with("Plat")) {
        // Names that start with Plat pass here without being listed, as a separate test compares
        // them with Platform.mqh.
        faults.push_back(where + "calls " + w + ", which the subset does not list");
      }
    }
  }
  for (const auto& token : subset.forbidden) {
    // Names were already compared word by word above, where `auto` does not match inside a longer
    // name, and directives have their own list. What is left is punctuation, which has no word to
    // match.
    if (std::isalpha(static_cast<unsigned char>(token[0])) || token[0] == '#') continue;
    if (compact.find(token) != std::string::npos) faults.push_back(name + ": uses " + token);
  }
  // An include names a file beside it, never a library header.
  std::istringstream raw(text);
  // Reads the original text, because `code_only` has blanked the file name between the quotes.
  for (std::string line; std::getline(raw, line);) {
    const std::string t = trimmed(line);
    if (!t.starts_with("#include")) continue;
    const std::string what = trimmed(t.substr(8));
    if (!what.starts_with("\"")) faults.push_back(name + ": includes " + what);
  }
  return faults;
}

// Functions and macros the shared files define themselves.
std::set<std::string> definitions(const std::vector<std::string>& texts) {
  // Looks at lines that start in the first column, so indented calls inside a body are not taken
  // for definitions. The type has to be one word: `int Helper(int a)` gives Helper as its second
  // word, followed by a parenthesis.
  std::set<std::string> names;
  for (const auto& text : texts) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // `type Name(` at the start of a line, or `#define NAME(`.
      if (line.empty() || !(word_char(line[0]) || line[0] == '#')) continue;
      const auto words = words_of(line);
      if (words.size() >= 2 && words[1].call && (line[0] != '#' || words[0].name == "define")) names.insert(words[1].name);
    }
  }
  return names;
}

// Every departure of the Expert Advisor's own file from what it may hold: directives, `input`
// lines and the event handlers, whose bodies call only functions of the shared files (`defined`)
// and the listed terminal functions.
std::vector<std::string> check_mq5(const std::string& text, const Subset& subset, const std::set<std::string>& defined) {
  std::vector<std::string> faults;
  std::istringstream lines(code_only(text));
  int number = 0;
  // How many braces are open at the start of the line. At 0 the line stands outside every function
  // and must be one of the permitted kinds; deeper down only its calls are checked.
  int depth = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    const std::string where = "BridgeEA.mq5:" + std::to_string(number) + ": ";
    const std::string t = trimmed(line);
    auto words = words_of(line);
    if (depth == 0 && !t.empty() && t != "}") {
      if (t[0] == '#') {
        const std::string directive = t.substr(0, t.find_first_of(" \t"));
        if (!subset.mq5_directives.contains(directive)) faults.push_back(where + "directive " + directive);
        continue;
      }
      if (t.starts_with("input ")) {
        // The words are dropped, so the value given to an input is not searched for calls.
        words.clear();
      } else if (words.size() >= 2 && words[1].call && subset.mq5_handlers.contains(words[1].name)) {
        // Removes the return type and the handler's own name and keeps the rest, so that a body on
        // the same line is checked too: `void OnTimer() { Helper(); }` leaves Helper.
        words.erase(words.begin(), words.begin() + 2);
      } else {
        faults.push_back(where + "holds " + t);
        // The line has been reported as a whole, so its calls are not reported a second time.
        words.clear();
      }
    }
    for (const auto& [w, call] : words) {
      if (call && !subset.keywords.contains(w) && !subset.mq5_calls.contains(w) && !defined.contains(w))
        faults.push_back(where + "calls " + w);
    }
    // Counted after the checks, so the line that opens a handler is still judged at depth 0.
    // Braces in strings and comments do not count, as they are blanked out by now.
    for (char c : line) depth += c == '{' ? 1 : c == '}' ? -1 : 0;
  }
  return faults;
}

const fs::path kEa = BRIDGE_EA_DIR;

// One case of a check's own test: a piece of code and the fault it must find (none: clean).
struct Case {
  const char* code;
  const char* fault;
};

// An empty `fault` demands no findings at all. Otherwise it is enough that the text appears
// somewhere among them, so a case may set off other rules as well.
void expect_found(const Case& c, const std::vector<std::string>& faults) {
  std::string all;
  for (const auto& f : faults) all += f + "\n";
  if (std::string(c.fault).empty()) {
    EXPECT_TRUE(faults.empty()) << c.code << all;
  } else {
    EXPECT_NE(all.find(c.fault), std::string::npos) << c.code << " gave:\n" << all;
  }
}

// Platform.mqh and Mql5Subset.mqh are left out, so the subset's rules do not apply to them.
bool shared(const fs::path& file) {
  const auto name = file.filename().string();
  return file.extension() == ".mqh" && name != "Platform.mqh" && name != "Mql5Subset.mqh";
}

std::map<std::string, std::string> shared_files() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(kEa / "bridge"))
    if (shared(entry.path())) files[entry.path().filename().string()] = read(entry.path());
  return files;
}

std::set<std::string> shared_definitions(const std::map<std::string, std::string>& files) {
  std::vector<std::string> texts;
  for (const auto& [name, text] : files) texts.push_back(text);
  return definitions(texts);
}

TEST(bridge_ea, TheSharedFilesKeepToTheSubset) {
  const Subset subset = read_subset(BRIDGE_EA_SUBSET);
  ASSERT_FALSE(subset.words.empty());
  const auto files = shared_files();
  // Guards against a wrong directory or a changed filter, with which the loop below would check
  // nothing and still pass.
  ASSERT_GE(files.size(), 4u);
  // Collected from all files before any is checked, because one shared file may call what another
  // defines.
  const auto defined = shared_definitions(files);
  for (const auto& [name, text] : files) {
    for (const auto& fault : check(name, text, subset, defined)) ADD_FAILURE() << fault;
  }
}

// The tests build the terminal's functions from ea_cpp.cpp, MetaEditor from Platform.mqh: a
// function only the former has would pass here and fail to compile in the terminal.
TEST(bridge_ea, EveryTerminalFunctionTheSharedFilesCallIsInPlatformMqh) {
  std::set<std::string> called;
  for (const auto& [name, text] : shared_files()) {
    std::istringstream lines(code_only(text));
    for (std::string line; std::getline(lines, line);)
      for (const auto& [w, call] : words_of(line))
        if (call && w.starts_with("Plat")) called.insert(w);
  }
  ASSERT_FALSE(called.empty());
  // Comments are blanked out first, so a function that is merely commented out in Platform.mqh
  // does not count as present.
  const auto platform = definitions({code_only(read(kEa / "bridge" / "Platform.mqh"))});
  for (const auto& name : called) EXPECT_TRUE(platform.contains(name)) << name << " is not in Platform.mqh";
}

TEST(bridge_ea, TheExpertAdvisorsOwnFileHoldsOnlyInputsAndEventHandlersThatHandOver) {
  const Subset subset = read_subset(BRIDGE_EA_SUBSET);
  ASSERT_FALSE(subset.mq5_handlers.empty());
  const auto defined = shared_definitions(shared_files());
  for (const auto& fault : check_mq5(read(kEa / "BridgeEA.mq5"), subset, defined)) ADD_FAILURE() << fault;

  // These try the check itself, so that it cannot pass the real file simply by finding nothing.
  // The first case must come out clean although a comment in it mentions Print.
  const Case cases[] = {
      {"#property version \"1.0\"\ninput int InpX = 5;  // Print(1)\nvoid OnTimer() { Helper(); }\n"
       "int OnInit() {\n  if (!EventSetMillisecondTimer(Helper())) return 1;\n  return 0;\n}\n",
       ""},
      {"double Lots() { return 0.1; }\n", "holds double Lots()"},
      {"int g_count = 0;\n", "holds int g_count"},
      {"void OnTick() {\n  Print(\"tick\");\n}\n", "calls Print"},
      {"#import \"user32.dll\"\n", "directive #import"},
  };
  for (const auto& c : cases) expect_found(c, check_mq5(c.code, subset, {"Helper"}));
}

TEST(bridge_ea, NoFileOfTheExpertAdvisorImportsADll) {
  for (const auto& entry : fs::recursive_directory_iterator(kEa)) {
    if (!entry.is_regular_file() || (entry.path().extension() != ".mq5" && entry.path().extension() != ".mqh")) continue;
    // Strings and comments are blanked out before the search, so a file may mention the directive
    // in a comment without failing.
    EXPECT_EQ(code_only(read(entry.path())).find("#import"), std::string::npos) << entry.path();
  }
}

TEST(bridge_ea, TheSubsetCheckFindsWhatCppAndMql5ReadApart) {
  const Subset subset = read_subset(BRIDGE_EA_SUBSET);
  const Case cases[] = {
      {"int Helper(int a) { return a + StringLen(\"::\"); }  // -> in a comment\n", ""},
      {"int f() { auto x = 1; return x; }\n", "uses auto"},
      {"int f() { return Other::g(); }\n", "uses ::"},
      {"void f(BridgeConn &c) { c.p->x = 1; }\n", "uses ->"},
      {"#include <vector>\n", "includes <vector>"},
      {"#pragma once\n", "directive #pragma"},
      {"int f() { return Lookup(1); }\n", "calls Lookup"},
      {"void f() { Print(\"x\"); }\n", "uses Print"},
      {"struct S { int a; };\nvoid f() { S s = {}; }\n", "uses ={"},
      {"void f() { int n = Helper([&] { return 1; }); }\n", "uses [&"},
      {"#import \"kernel32.dll\"\n", "directive #import"},
  };
  for (const auto& c : cases) {
    // A definition such as `int f() {` looks like a call of f to `words_of`, so each case's own
    // functions have to be known before it is checked. Helper, added below, plays the part of a
    // function from another shared file.
    auto defined = definitions({c.code});
    defined.insert("Helper");
    expect_found(c, check("case", c.code, subset, defined));
  }
}

}  // namespace
