// The manual pages cannot drift from the programs: every option of a page is one
// of the program's --help and the other way round, the settings defaults of
// kzbwriter(1) are the program's own, every KZB_* variable the program reads is
// under ENVIRONMENT, the RECORDS section lists the records' own columns (with
// their types) and result codes, and the built pages keep names whole at any
// width and fit 80 columns without a warning.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "display_width.h"
#include "result_codes.h"
#include "settings.h"
#include "store_sql.h"
#include "sim_fixture.h"
#include "temp_dir.h"

namespace {

using namespace simtest;

struct Program {
    const char* path;
    const char* page; // the scdoc source in docs/man
};

const Program kPrograms[] = {
    {KZBWRITER_PATH, "kzbwriter.1"},
    {KZB_BOARD_SIM, "kzb-board-sim.1"},
    {KZB_MAKE_IMAGES, "kzb-make-images.1"},
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines of a section ("# NAME" up to the next "# ").
std::vector<std::string> Section(const std::string& page, const std::string& name) {
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string& line : Lines(page)) {
        if (line.rfind("# ", 0) == 0)
            inside = line == "# " + name;
        else if (inside)
            lines.push_back(line);
    }
    return lines;
}

struct Output {
    int status = -1;
    std::string out;
};

Output RunOf(std::vector<std::string> args, const std::string& dir) {
    const ChildEnd end = RunProgram(std::move(args), dir + "/out.txt", 20000);
    return {end.exited ? end.status : -1, ReadText(dir + "/out.txt")};
}

std::set<std::string> Matches(const std::string& text, const std::regex& re) {
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        found.insert((*it)[1]);
    return found;
}

// Options on the help's option lines (two blanks, then the option).
std::set<std::string> HelpOptions(const std::string& help) {
    std::set<std::string> options;
    static const std::regex option("(?:^|[ ,])(--?[a-zA-Z][a-z-]*)");
    for (const std::string& line : Lines(help)) {
        if (line.rfind("  -", 0) != 0)
            continue;
        const size_t gap = line.find("  ", 2); // the left column ends at the gap before the help
        const std::string left = line.substr(2, gap == std::string::npos ? std::string::npos : gap - 2);
        for (const std::string& o : Matches(" " + left, option))
            options.insert(o);
    }
    return options;
}

// Options on the OPTIONS section's entry lines ("*--name* _VALUE_").
std::set<std::string> PageOptions(const std::string& page) {
    std::set<std::string> options;
    static const std::regex option("\\*(--?[a-zA-Z][a-z-]*)\\*");
    for (const std::string& line : Section(page, "OPTIONS"))
        if (line.rfind("*-", 0) == 0)
            for (const std::string& o : Matches(line, option))
                options.insert(o);
    return options;
}

TEST(ManualPages, OptionsAreTheHelpsAndHelpFitsEightyColumns) {
    TempDir dir;
    for (const Program& p : kPrograms) {
        const Output help = RunOf({p.path, "--help"}, dir.Path());
        ASSERT_EQ(help.status, 0) << p.path;
        for (const std::string& line : Lines(help.out))
            EXPECT_LE(line.size(), 80u) << p.path << ": " << line;
        const std::set<std::string> fromHelp = HelpOptions(help.out);
        const std::set<std::string> fromPage = PageOptions(Slurp(std::string(KZB_SOURCE_DIR) + "/docs/man/" + p.page + ".scd"));
        EXPECT_GE(fromHelp.size(), 3u) << help.out;
        EXPECT_EQ(fromPage, fromHelp) << p.page << " and " << p.path << " --help list different options";
    }
}

TEST(ManualPages, EveryProgramAnswersVersion) {
    TempDir dir;
    for (const Program& p : kPrograms) {
        const Output version = RunOf({p.path, "--version"}, dir.Path());
        EXPECT_EQ(version.status, 0) << p.path;
        EXPECT_NE(version.out.find(std::string(" ") + KZB_VERSION + "\n"), std::string::npos) << version.out;
        EXPECT_EQ(Lines(version.out).size(), 1u) << version.out;
    }
}

// The tables of THE SETTINGS FILE: "|  KEY[, KEY]" then ":  DEFAULT[, DEFAULT]".
std::map<std::string, std::string> PageDefaults(const std::string& page) {
    std::map<std::string, std::string> defaults;
    const std::vector<std::string> lines = Section(page, "THE SETTINGS FILE");
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind("|  ", 0) != 0 || lines[i + 1].rfind(":  ", 0) != 0)
            continue;
        auto split = [](const std::string& text) {
            std::vector<std::string> parts;
            if (text.rfind("(empty", 0) == 0)
                return std::vector<std::string>{""};
            size_t at = 0;
            for (size_t comma; (comma = text.find(", ", at)) != std::string::npos; at = comma + 2)
                parts.push_back(text.substr(at, comma - at));
            parts.push_back(text.substr(at));
            return parts;
        };
        const auto keys = split(lines[i].substr(3)), values = split(lines[i + 1].substr(3));
        if (keys.size() == values.size())
            for (size_t k = 0; k < keys.size(); ++k)
                defaults[keys[k]] = values[k];
        else
            defaults[lines[i].substr(3)] = lines[i + 1].substr(3); // a single text with commas
    }
    return defaults;
}

bool SameValue(const std::string& page, const std::string& program) {
    if (page == program)
        return true;
    char* end = nullptr;
    const long long number = std::strtoll(page.c_str(), &end, 0);
    return !page.empty() && *end == '\0' && std::to_string(number) == program;
}

TEST(ManualPages, SettingsDefaultsAreTheProgramsOwn) {
    const auto documented = PageDefaults(Slurp(std::string(KZB_SOURCE_DIR) + "/docs/man/kzbwriter.1.scd"));
    const std::vector<SettingDefault> own = SettingDefaults();
    ASSERT_GE(own.size(), 20u);
    for (const SettingDefault& d : own) {
        const auto it = documented.find(d.key);
        if (it == documented.end()) {
            ADD_FAILURE() << d.key << " is not in kzbwriter(1)";
            continue;
        }
        EXPECT_TRUE(SameValue(it->second, d.text))
            << d.key << ": the page says '" << it->second << "', the program '" << d.text << "'";
    }
}

TEST(ManualPages, EveryVariableTheProgramReadsIsUnderEnvironment) {
    std::string environment;
    for (const std::string& line : Section(Slurp(std::string(KZB_SOURCE_DIR) + "/docs/man/kzbwriter.1.scd"), "ENVIRONMENT"))
        environment += line + "\n";
    ASSERT_FALSE(environment.empty()) << "kzbwriter(1) has no ENVIRONMENT section";
    std::set<std::string> read;
    static const std::regex name("\"(KZB_[A-Z_]+|GIO_LAUNCHED_[A-Z_]+)\"");
    for (const char* folder : {"app", "programming", "platform", "settings", "station", "options", "link"}) {
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(KZB_SOURCE_DIR) + "/" + folder, ec))
            if (e.path().extension() == ".cpp" || e.path().extension() == ".h")
                for (const std::string& n : Matches(Slurp(e.path().string()), name))
                    read.insert(n);
    }
    EXPECT_GE(read.size(), 4u);
    for (const std::string& n : read)
        EXPECT_NE(environment.find("*" + n + "*"), std::string::npos) << n << " is not under ENVIRONMENT";
}

// The entries of a table ("|  a, b" then ":  " lines), keyed by each name.
std::vector<std::string> Names(const std::string& entry) {
    std::vector<std::string> names;
    size_t at = 0;
    for (size_t comma; (comma = entry.find(", ", at)) != std::string::npos; at = comma + 2)
        names.push_back(entry.substr(at, comma - at));
    names.push_back(entry.substr(at));
    return names;
}

// RECORDS: the table of writes (from "## The table writes" to "Result codes")
// names every column of the records' column table once, with its types
// ("SQLite; PostgreSQL" as the tables make them), and the codes' table every
// result code.
TEST(ManualPages, RecordsListEveryColumnAndResultCode) {
    const std::vector<std::string> lines = Section(Slurp(std::string(KZB_SOURCE_DIR) + "/docs/man/kzbwriter.1.scd"), "RECORDS");
    std::map<std::string, std::string> columns; // name: its types line
    std::set<std::string> codes;
    enum { Before, Columns, Codes } part = Before;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "## The table writes")
            part = Columns;
        else if (lines[i].rfind("Result codes", 0) == 0)
            part = Codes;
        else if (lines[i].rfind("|  ", 0) == 0 && part != Before)
            for (const std::string& name : Names(lines[i].substr(3))) {
                const std::string types = i + 1 < lines.size() ? lines[i + 1] : "";
                if (part == Columns)
                    EXPECT_TRUE(columns.emplace(name, types).second) << name << " is listed twice";
                else
                    EXPECT_TRUE(codes.insert(name).second) << name << " is listed twice";
            }
    }
    std::set<std::string> own;
    for (const Column& c : WriteColumns()) {
        own.insert(c.name);
        const auto it = columns.find(c.name);
        if (it == columns.end())
            continue;
        // "name type[ NOT NULL]": the type as each database's tables have it.
        auto type = [&](Dialect dialect) {
            std::string definition = ColumnDefinition(c, dialect).substr(std::string(c.name).size() + 1);
            if (const size_t notNull = definition.find(" NOT NULL"); notNull != std::string::npos)
                definition.erase(notNull);
            return definition;
        };
        const std::string& types = it->second; // ":  INTEGER 0/1; boolean"
        const size_t semicolon = types.find("; ");
        ASSERT_NE(semicolon, std::string::npos) << c.name << ": " << types;
        EXPECT_EQ(types.substr(3, type(Dialect::Sqlite).size()), type(Dialect::Sqlite)) << c.name << ": " << types;
        EXPECT_EQ(types.substr(semicolon + 2), type(Dialect::Postgres)) << c.name << ": " << types;
    }
    std::set<std::string> listed;
    for (const auto& [name, types] : columns)
        listed.insert(name);
    EXPECT_EQ(listed, own) << "the table writes of kzbwriter(1) and the records' columns differ";
    EXPECT_EQ(codes, std::set<std::string>(std::begin(result_code::kAll), std::end(result_code::kAll)))
        << "the result codes of kzbwriter(1) and the program's differ";
}

// The built pages as man shows them: no word broken at the line end (hyphenation,
// or a break at a hyphen inside an option or a file name), and no scdoc markup
// left over (an underscore pair meant as underlining).
TEST(ManualPages, RenderedPagesKeepNamesWhole) {
    TempDir dir;
    for (const Program& p : kPrograms) {
        const std::string built = std::string(KZB_MAN_DIR) + "/" + p.page + ".gz";
        if (!std::filesystem::exists(built))
            GTEST_SKIP() << built << " is not built (scdoc is missing)";
        for (const char* width : {"80", "50"}) {
            const Output shown = RunOf({"/usr/bin/env", std::string("MANWIDTH=") + width, "MAN_KEEP_FORMATTING=0",
                                     "man", "-l", built},
                                    dir.Path());
            ASSERT_EQ(shown.status, 0) << built;
            ASSERT_GT(Lines(shown.out).size(), 20u) << shown.out;
            static const std::regex broken("([A-Za-z0-9_/.]-|\u2010)$");
            static const std::regex leftover("_[A-Z]_");
            for (const std::string& line : Lines(shown.out)) {
                EXPECT_FALSE(std::regex_search(line, broken)) << p.page << " at " << width << ": " << line;
                EXPECT_FALSE(std::regex_search(line, leftover)) << p.page << " at " << width << ": " << line;
            }
        }
    }
}

// On an 80-column terminal every built page fits: no line wider than 80 columns (a
// wide character counts two), and groff warns of nothing (a table cell or an
// example that cannot be broken gives "can't break line").
TEST(ManualPages, RenderedPagesFitEightyColumnsWithoutWarnings) {
    TempDir dir;
    for (const Program& p : kPrograms) {
        const std::string built = std::string(KZB_MAN_DIR) + "/" + p.page + ".gz";
        if (!std::filesystem::exists(built))
            GTEST_SKIP() << built << " is not built (scdoc is missing)";
        const std::string warnings = dir.Path() + "/warnings.txt";
        const Output shown = RunOf({"/bin/sh", "-c", "MANWIDTH=80 man --warnings -l \"$1\" 2>\"$2\"", "sh", built,
                                    warnings},
                                   dir.Path());
        ASSERT_EQ(shown.status, 0) << built;
        ASSERT_GT(Lines(shown.out).size(), 20u) << shown.out;
        EXPECT_EQ(ReadText(warnings), "") << p.page;
        for (const std::string& line : Lines(shown.out))
            EXPECT_LE(DisplayWidth(line), 80) << p.page << ": " << line;
    }
}

} // namespace
