/*
 * Turns the program's arguments into a request and builds the text that answers it.
 * readCommandLine sorts the arguments into run, help, version or refusal. helpText, versionText
 * and refusalText then pick a Japanese or English template, as terminalLanguage reads it from the
 * environment, and fill it through filledText. The functions return strings and print nothing, so
 * the caller does the output and chooses the exit code.
 */
#include "app/command_line.h"

#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "app/messages.h"

namespace gravlin {

namespace {

namespace texts = app_messages::terminal;

constexpr std::string_view kHelpOption = "--help";
constexpr std::string_view kVersionOption = "--version";

// Qt's own options that the environment sets as well: a user who gives one
// is told which variable to set.
struct QtOption {
    std::string_view name;
    std::string_view variable;
};
// Names stand without dashes because variableOfQtOption strips them before comparing.
constexpr QtOption kQtOptions[] = {
    {"platform", "QT_QPA_PLATFORM"},
    {"platformtheme", "QT_QPA_PLATFORMTHEME"},
    {"plugin", "QT_QPA_GENERIC_PLUGINS"},
    {"style", "QT_STYLE_OVERRIDE"},
    {"display", "DISPLAY"},
};

bool known(std::string_view argument)
{
    return argument == kHelpOption || argument == kVersionOption;
}

std::string_view variableOfQtOption(std::string_view argument)
{
    // Qt reads "-style fusion", "--style fusion" and "-style=fusion" alike.
    if (!argument.starts_with('-'))
        return {};
    argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
    // Without a "=", find gives npos and the whole name is kept. "--style=fusion" becomes "style"
    // and yields QT_STYLE_OVERRIDE.
    argument = argument.substr(0, argument.find('='));
    for (const QtOption &option : kQtOptions) {
        if (option.name == argument)
            return option.variable;
    }
    return {};
}

bool isJapanese(std::string_view language)
{
    return language == "ja" || language.starts_with("ja_") || language.starts_with("ja.") ||
           language.starts_with("ja@");
}

// An argument as it can be shown on one line: control characters as \xHH.
std::string shown(std::string_view argument)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const char c : argument) {
        // The cast keeps bytes from 0x80 up, such as those of UTF-8 text, out of the control range
        // where char is signed. A newline comes out as \x0a.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            text += "\\x";
            text += kDigits[byte >> 4];
            text += kDigits[byte & 0xf];
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace

std::string filledText(std::string_view text, std::initializer_list<std::string_view> values)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char digit = i + 1 < text.size() ? text[i + 1] : '\0';
        // "%2" gives index 1. For characters below '1' the difference is negative and wraps to a
        // huge value, so the digit test and the size test must both hold before values is indexed.
        // A placeholder without a value stays in the text as written. Inserted values are not
        // scanned again, so a "%1" inside an argument is left alone.
        const auto index = static_cast<std::size_t>(digit - '1');
        if (text[i] == '%' && digit >= '1' && digit <= '9' && index < values.size()) {
            result += values.begin()[index];
            ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

std::string environmentText(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

CommandLine readCommandLine(const std::vector<std::string> &arguments)
{
    CommandLine line;
    if (arguments.empty())
        return line;
    line.request = StartRequest::Refuse;
    // All arguments are checked before their number is, so an unknown one is named even behind a
    // known one: "--help x" refuses "x", while "--help --version" is too many and refuses
    // "--version".
    for (const std::string &argument : arguments) {
        if (!known(argument)) {
            line.refused = argument;
            return line;
        }
    }
    if (arguments.size() > 1) {
        line.refused = arguments[1];
        line.tooMany = true;
        return line;
    }
    line.request = arguments.front() == kHelpOption ? StartRequest::ShowHelp : StartRequest::ShowVersion;
    return line;
}

TerminalLanguage terminalLanguage()
{
    std::string locale = environmentText("LC_ALL");
    if (locale.empty())
        locale = environmentText("LC_MESSAGES");
    if (locale.empty())
        locale = environmentText("LANG");
    // This test comes before LANGUAGE is read: with LANG=C.UTF-8 the texts stay English even when
    // LANGUAGE=ja.
    if (locale.empty() || locale == "C" || locale.starts_with("C.") || locale == "POSIX")
        return TerminalLanguage::English;
    const std::string languages = environmentText("LANGUAGE");
    const std::string first = languages.substr(0, languages.find(':'));
    // LANGUAGE=ja:en over an en_US locale gives Japanese; an empty first entry falls back to the
    // locale.
    return isJapanese(first.empty() ? locale : first) ? TerminalLanguage::Japanese : TerminalLanguage::English;
}

std::string helpText(TerminalLanguage language, const ProgramPlaces &places)
{
    const char *text = language == TerminalLanguage::Japanese ? texts::kHelpJapanese : texts::kHelpEnglish;
    // The order here fixes the template's numbers: %1 settings file, %2 session folder, %3 cache
    // folder.
    return filledText(text, {places.settingsFile, places.sessionFolder, places.cacheFolder});
}

std::string versionText(TerminalLanguage language)
{
    const char *text = language == TerminalLanguage::Japanese ? texts::kVersionJapanese : texts::kVersionEnglish;
    return filledText(text, {GRAVLIN_VERSION});
}

std::string refusalText(TerminalLanguage language, const CommandLine &line)
{
    const bool japanese = language == TerminalLanguage::Japanese;
    if (line.tooMany)
        return japanese ? texts::kTooManyJapanese : texts::kTooManyEnglish;
    const std::string argument = shown(line.refused);
    // The lookup takes the raw argument; only the printed copy is escaped.
    if (const std::string_view variable = variableOfQtOption(line.refused); !variable.empty())
        return filledText(japanese ? texts::kQtOptionJapanese : texts::kQtOptionEnglish, {argument, variable});
    return filledText(japanese ? texts::kUnknownArgumentJapanese : texts::kUnknownArgumentEnglish, {argument});
}

} // namespace gravlin
