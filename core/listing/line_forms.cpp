// Each form of other tools' checksum lines, with the marks that tell it, how
// its lines give a record, and what is said of a line that falls short.

#include "core/listing/line_forms.h"

#include <algorithm>
#include <cstring>

namespace kelvask {
namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool allHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), isHexDigit);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isWordCharacter(char c) {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

std::string_view trimmedLeft(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    return text;
}

std::string_view trimmedRight(std::string_view text) {
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view trimmed(std::string_view text) {
    return trimmedLeft(trimmedRight(text));
}

// A word of letters and digits, as tools name algorithms ("SHA256").
bool isWord(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isWordCharacter);
}

// The next blank-separated token; text moves past it.
std::string_view nextToken(std::string_view& text) {
    text = trimmedLeft(text);
    std::size_t end = 0;
    while (end < text.size() && !isBlank(text[end])) ++end;
    const std::string_view token = text.substr(0, end);
    text.remove_prefix(end);
    return token;
}

// How tools that cannot fit a column end what they cut: PowerShell 5.1
// with three dots, 7 with an ellipsis. A Windows name cannot end in a dot.
bool endsCutShort(std::string_view text) {
    return text.ends_with("...") || text.ends_with("\xE2\x80\xA6");
}

// Hex digits in groups of one size (2, 4 or 8), one or two blanks between
// them, as gpg --print-md and older certutil space a digest; `least` groups
// at the least.
bool isDigitGroups(std::string_view text, std::size_t least) {
    std::size_t groups = 0;
    std::size_t size = 0;
    for (std::string_view rest = text; !trimmedLeft(rest).empty();) {
        const std::string_view group = nextToken(rest);
        if (!allHex(group) || (size != 0 && group.size() != size)) return false;
        if (group.size() != 2 && group.size() != 4 && group.size() != 8) return false;
        size = group.size();
        ++groups;
    }
    return groups >= least;
}

// "Key   : value", as PowerShell's Format-List writes its properties; the
// value's column, for a wrapped value's later lines.
bool keyValue(std::string_view line, std::string_view& key, std::string_view& value,
              std::size_t& column) {
    const std::size_t colon = line.find(" : ");
    if (colon == std::string_view::npos) return false;
    key = trimmed(line.substr(0, colon));
    if (!isWord(key)) return false;
    column = colon + 3;
    value = trimmedRight(line.substr(column));
    return true;
}

// Marks a line begun by a backslash, whose name is in coreutils' escaping.
std::string_view dropEscapeMark(std::string_view line, FormRecord& record) {
    record.escaped = !line.empty() && line.front() == '\\';
    if (record.escaped) line.remove_prefix(1);
    return line;
}

// coreutils' --tag, cksum, rhash: TAG (NAME) = DIGEST; the name may itself
// hold ") = ".
FormFit takeBsd(std::string_view line, FormRecord& record, PendingRecord&) {
    line = dropEscapeMark(trimmedLeft(line), record);
    const std::size_t open = line.find(" (");
    if (open == 0 || open == std::string_view::npos) return FormFit::none;
    const std::size_t close = line.rfind(") = ");
    if (close == std::string_view::npos || close <= open + 2) return FormFit::none;
    record.tag = line.substr(0, open);
    record.name = line.substr(open + 2, close - open - 2);
    record.digest = line.substr(close + 4);
    const bool fits = record.tag.find_first_of(" \t") == std::string_view::npos &&
                      !record.digest.empty() && allHex(record.digest);
    return fits ? FormFit::record : FormFit::none;
}

// openssl dgst: TAG(NAME)= DIGEST, the tag "SHA256" in OpenSSL 1 and
// "SHA2-256" in OpenSSL 3; OpenSSL 1.0 left it out for standard input.
FormFit takeOpenssl(std::string_view line, FormRecord& record, PendingRecord&) {
    line = trimmedLeft(line);
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(")= ");
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1) {
        return FormFit::none;
    }
    record.tag = line.substr(0, open);
    record.name = line.substr(open + 1, close - open - 1);
    record.digest = line.substr(close + 3);
    const bool tagFits = std::all_of(record.tag.begin(), record.tag.end(), [](char c) {
        return isWordCharacter(c) || c == '-' || c == '/';
    });
    return tagFits && !record.digest.empty() && allHex(record.digest) ? FormFit::record
                                                                      : FormFit::none;
}

// certutil -hashfile NAME ALGORITHM: "SHA256 hash of NAME:", the digest,
// then "CertUtil: -hashfile command completed successfully.". Before Windows
// 10 it said "hash of file NAME:" and spaced the digest's bytes.
FormFit takeCertutil(std::string_view line, FormRecord&, PendingRecord& pending) {
    line = trimmed(line);
    if (line.starts_with("CertUtil:")) return FormFit::furniture;
    constexpr std::string_view hashOf = " hash of ";
    const std::size_t at = line.find(hashOf);
    if (at == std::string_view::npos || !isWord(line.substr(0, at)) || !line.ends_with(':')) {
        return FormFit::none;
    }
    const std::string_view name =
        line.substr(at + hashOf.size(), line.size() - at - hashOf.size() - 1);
    if (name.empty() || !pending.setTag(line.substr(0, at)) || !pending.setName(name)) {
        return FormFit::none;
    }
    return FormFit::begun;
}

FollowFit followCertutil(std::string_view line, PendingRecord& pending) {
    line = trimmed(line);
    const bool spaced = line.find(' ') != std::string_view::npos;
    if (line.empty() || !(spaced ? isDigitGroups(line, 2) : allHex(line)) ||
        !pending.appendDigestGroups(line)) {
        return FollowFit::no;
    }
    constexpr std::string_view older = "file ";
    const std::string_view name(pending.name, pending.nameLength);
    if (spaced && name.size() > older.size() && name.starts_with(older)) {
        pending.setName(name.substr(older.size()));
    }
    pending.whole = true;
    return FollowFit::done;
}

// Get-FileHash's names for its algorithms: its table rows start with one.
bool isGetFileHashAlgorithm(std::string_view word) {
    for (const std::string_view name :
         {"SHA1", "SHA256", "SHA384", "SHA512", "MD5", "RIPEMD160", "MACTripleDES"}) {
        if (word.size() == name.size() &&
            std::equal(word.begin(), word.end(), name.begin(),
                       [](char a, char b) { return (a | 0x20) == (b | 0x20); })) {
            return true;
        }
    }
    return false;
}

// Get-FileHash as a table (its default, as Out-File writes it): a heading
// "Algorithm  Hash  Path", a line of dashes, then "ALGORITHM  HASH  PATH"
// rows, the full path last. A column too narrow ends in "..." or "…".
FormFit takePowershellTable(std::string_view line, FormRecord& record, PendingRecord&) {
    std::string_view rest = line;
    const std::string_view first = nextToken(rest);
    const std::string_view second = nextToken(rest);
    const std::string_view third = nextToken(rest);
    const bool moreWords = !trimmed(rest).empty();
    if (first == "Algorithm" && second == "Hash" && third == "Path" && !moreWords) {
        return FormFit::furniture;
    }
    const auto dashes = [](std::string_view word) {
        return !word.empty() && word.find_first_not_of('-') == std::string_view::npos;
    };
    if (dashes(first) && dashes(second) && dashes(third) && !moreWords) return FormFit::furniture;

    if (!isGetFileHashAlgorithm(first) || second.empty()) return FormFit::none;
    const bool digestCut = endsCutShort(second);
    if (!digestCut && !allHex(second)) return FormFit::none;
    record.tag = first;
    record.digest = second;
    const std::size_t pathStart =
        static_cast<std::size_t>(second.data() + second.size() - line.data());
    record.name = trimmed(line.substr(pathStart));
    if (record.name.empty()) return FormFit::none;
    if (digestCut) {
        record.digest = {};
        record.damage =
            "the digest was cut short by PowerShell's table (write it with Format-List)";
    } else if (endsCutShort(record.name)) {
        record.damage = "the path was cut short by PowerShell's table (write it with Format-List)";
    }
    return FormFit::record;
}

// Get-FileHash | Format-List: "Algorithm : SHA256", "Hash      : ...",
// "Path      : ..." and a blank line, a long value going on in the value's
// column on the lines after.
FormFit takePowershellList(std::string_view line, FormRecord&, PendingRecord& pending) {
    std::string_view key;
    std::string_view value;
    std::size_t column = 0;
    if (!keyValue(line, key, value, column) || key != "Algorithm" || !isWord(value) ||
        !pending.setTag(value)) {
        return FormFit::none;
    }
    pending.stage = 1;
    return FormFit::begun;
}

FollowFit followPowershellList(std::string_view line, PendingRecord& pending) {
    std::string_view key;
    std::string_view value;
    std::size_t column = 0;
    if (keyValue(line, key, value, column)) {
        if (pending.stage == 1 && key == "Hash" && !value.empty() &&
            pending.appendDigestGroups(value)) {
            pending.stage = 2;
            pending.indent = column;
            return FollowFit::more;
        }
        if (pending.stage == 2 && key == "Path" && !value.empty() && pending.setName(value)) {
            pending.stage = 3;
            pending.indent = column;
            pending.whole = true;
            return FollowFit::more;
        }
        return FollowFit::no;
    }
    // A value too long for the width, on in its column.
    const std::size_t indent = pending.indent;
    const bool wrapped = pending.stage >= 2 && line.size() > indent &&
                         line.substr(0, indent).find_first_not_of(' ') == std::string_view::npos &&
                         !isBlank(line[indent]);
    if (!wrapped) return FollowFit::no;
    const std::string_view more = trimmedRight(line.substr(indent));
    const bool taken =
        pending.stage == 2 ? pending.appendDigestGroups(more) : pending.appendName(more);
    return taken ? FollowFit::more : FollowFit::no;
}

// gpg --print-md ALGORITHM NAME: "NAME: " and the digest in groups, wrapped
// onto indented lines; after a long name the digest starts on the next line.
FormFit takeGpg(std::string_view line, FormRecord&, PendingRecord& pending) {
    for (std::size_t at = line.rfind(": "); at != std::string_view::npos && at > 0;
         at = line.rfind(": ", at - 1)) {
        const std::string_view groups = line.substr(at + 2);
        if (!(groups.empty() || isDigitGroups(groups, 2))) continue;
        if (!pending.setName(line.substr(0, at)) || !pending.appendDigestGroups(groups)) break;
        pending.whole = pending.digestLength != 0;
        return FormFit::begun;
    }
    return FormFit::none;
}

FollowFit followGpg(std::string_view line, PendingRecord& pending) {
    if (!isDigitGroups(line, 1) || !pending.appendDigestGroups(line)) return FollowFit::no;
    pending.whole = true;
    return FollowFit::more;
}

// sha256sum and its kin: DIGEST  NAME, or DIGEST *NAME (read in binary
// mode, the same here).
FormFit takeCoreutils(std::string_view line, FormRecord& record, PendingRecord&) {
    line = dropEscapeMark(trimmedLeft(line), record);
    std::size_t end = 0;
    while (end < line.size() && isHexDigit(line[end])) ++end;
    if (end == 0 || line.size() < end + 3 || line[end] != ' ' ||
        (line[end + 1] != ' ' && line[end + 1] != '*')) {
        return FormFit::none;
    }
    record.digest = line.substr(0, end);
    record.name = line.substr(end + 2);
    return FormFit::record;
}

// SFV: NAME CRC32, the name running to the last blank.
FormFit takeSfv(std::string_view line, FormRecord& record, PendingRecord&) {
    const std::size_t blank = line.find_last_of(" \t");
    if (blank == std::string_view::npos) return FormFit::none;
    record.digest = line.substr(blank + 1);
    record.name = trimmedRight(line.substr(0, blank));
    record.tag = "CRC32";
    return record.digest.size() == 8 && allHex(record.digest) && !record.name.empty()
               ? FormFit::record
               : FormFit::none;
}

constexpr const char* checksumLineExpected =
    "not a checksum line: expected DIGEST  NAME or TAG (NAME) = DIGEST";

}  // namespace

const LineForm lineForms[] = {
    {"BSD-style tags", checksumLineExpected, takeBsd, nullptr, nullptr, true},
    {"OpenSSL", "not an OpenSSL line: expected TAG(NAME)= DIGEST", takeOpenssl, nullptr, nullptr,
     true},
    {"certutil -hashfile", "not a line of certutil -hashfile's output", takeCertutil,
     followCertutil, "certutil's heading without its digest line", false},
    {"Get-FileHash", "not a row of Get-FileHash's table: expected ALGORITHM  HASH  PATH",
     takePowershellTable, nullptr, nullptr, true},
    {"Get-FileHash | Format-List",
     "not a line of Get-FileHash's list: expected Algorithm, Hash and Path", takePowershellList,
     followPowershellList, "Get-FileHash's entry without its Hash and Path lines", false},
    {"sha256sum", checksumLineExpected, takeCoreutils, nullptr, nullptr, true},
    {"gpg --print-md", "not a line of gpg --print-md's output: expected NAME: DIGEST", takeGpg,
     followGpg, "gpg's line without its digest", true},
    {"SFV", "not an SFV line: expected NAME CRC32", takeSfv, nullptr, nullptr, false},
};
const std::size_t lineFormCount = std::size(lineForms);

namespace {

const LineForm& formTaking(FormFit (*take)(std::string_view, FormRecord&, PendingRecord&)) {
    return *std::find_if(std::begin(lineForms), std::end(lineForms),
                         [&](const LineForm& form) { return form.take == take; });
}

}  // namespace

const LineForm& coreutilsForm() {
    return formTaking(takeCoreutils);
}

const LineForm& sfvForm() {
    return formTaking(takeSfv);
}

void PendingRecord::clear() {
    form = nullptr;
    line = 0;
    whole = false;
    stage = 0;
    indent = 0;
    tagLength = nameLength = digestLength = 0;
    digestOverflow = false;
    damage = nullptr;
}

FormRecord PendingRecord::record() const {
    FormRecord record;
    record.tag = std::string_view(tag, tagLength);
    record.name = std::string_view(name, nameLength);
    // Too many digits to keep: reported by a length no digest has.
    record.digest = std::string_view(digest, digestOverflow ? sizeof digest : digestLength);
    record.damage = damage;
    return record;
}

bool PendingRecord::setTag(std::string_view text) {
    if (text.size() > sizeof tag) return false;
    std::memcpy(tag, text.data(), text.size());
    tagLength = text.size();
    return true;
}

bool PendingRecord::setName(std::string_view text) {
    if (text.size() > sizeof name) return false;
    std::memmove(name, text.data(), text.size());
    nameLength = text.size();
    return true;
}

bool PendingRecord::appendName(std::string_view text) {
    if (text.size() > sizeof name - nameLength) return false;
    std::memcpy(name + nameLength, text.data(), text.size());
    nameLength += text.size();
    return true;
}

bool PendingRecord::appendDigestGroups(std::string_view text) {
    for (std::string_view rest = text; !trimmedLeft(rest).empty();) {
        const std::string_view group = nextToken(rest);
        if (!allHex(group)) return false;
        for (const char c : group) {
            if (digestLength == sizeof digest) {
                digestOverflow = true;
                break;
            }
            digest[digestLength++] = c;
        }
    }
    return true;
}

bool isBlankOrComment(std::string_view line) {
    line = trimmedLeft(line);
    return line.empty() || line.front() == '#' || line.front() == ';';
}

bool isBareDigest(std::string_view line) {
    const std::string_view digits = trimmed(line);
    return !digits.empty() &&
           (digits.find_first_of(" \t") == std::string_view::npos ? allHex(digits)
                                                                  : isDigitGroups(digits, 2));
}

std::size_t bareDigestDigits(std::string_view line, char* out) {
    if (!isBareDigest(line)) return 0;
    std::size_t count = 0;
    for (std::string_view rest = line; !trimmedLeft(rest).empty();) {
        const std::string_view group = nextToken(rest);
        if (group.size() > maxFormDigest - count) return 0;
        std::memcpy(out + count, group.data(), group.size());
        count += group.size();
    }
    return count;
}

bool readPastedLine(std::string_view line, FormRecord& record, PendingRecord& scratch) {
    line = trimmed(line);
    for (const LineForm& form : lineForms) {
        if (!form.pastable) continue;
        record = FormRecord{};
        scratch.clear();
        switch (form.take(line, record, scratch)) {
            case FormFit::record:
                return record.damage == nullptr;
            case FormFit::begun:
                if (!scratch.whole) return false;
                record = scratch.record();
                return true;
            case FormFit::none:
            case FormFit::furniture:
                break;
        }
    }
    return false;
}

}  // namespace kelvask
