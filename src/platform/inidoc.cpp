/*
 * Splits INI bytes into lines, classifies each line once as a header, a key or other text, and
 * groups the lines into sections; Bytes rebuilds the file by joining every line that is not marked
 * removed with its own line end. Slot 0 of sections_ holds the lines before the first header.
 * firstSection_ maps a folded section name to the first standing section of that name, and each
 * section maps a folded key to the body index of its first line, with later lines of the same key
 * in repeats. Reads go through Find, then the key map, then RawValue. Writes edit a line in place
 * or insert one ahead of trailing blank lines, and deletions only set removed, so the stored
 * indices stay valid.
 */
#include "platform/inidoc.h"

#include "platform/cp1252.h"

namespace zarvo {

namespace {

// Only space and tab; a lone CR, a NUL or any other byte stays part of a name or value.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Example: " a b\t" gives "a b".
QByteArray Trimmed(const QByteArray& b) {
    qsizetype from = 0, to = b.size();
    while (from < to && IsBlank(b[from])) ++from;
    while (to > from && IsBlank(b[to - 1])) --to;
    return b.mid(from, to - from);
}

// An empty line counts as blank too.
bool IsBlankLine(const QByteArray& b) {
    for (char c : b)
        if (!IsBlank(c)) return false;
    return true;
}

// Names compare on the decoded text, so two spellings that differ only in case fold to the same
// key in either encoding.
QString Fold(const QString& s) {
    return s.toCaseFolded();
}

}  // namespace

// Lines the document adds itself are classified like loaded ones, so their kind, name and value
// offset are set.
TIniDoc::Line TIniDoc::MakeLine(const QByteArray& text, const QByteArray& eol) const {
    Line line;
    line.text = text;
    line.eol = eol;
    Classify(line);
    return line;
}

// newline_ is the line end used when the loaded bytes hold no '\n'. Slot 0 exists from the start,
// so sections_ is never empty, which WriteBytes relies on when it walks back to the last standing
// section.
TIniDoc::TIniDoc(Encoding encoding, bool quoted)
    : encoding_(encoding),
      quoted_(quoted),
      newline_(encoding == Encoding::Cp1252 ? QByteArray("\r\n") : QByteArray("\n")) {
    sections_.emplace_back();
}

QString TIniDoc::Decode(const QByteArray& bytes) const {
    return encoding_ == Encoding::Cp1252 ? FromCp1252(bytes) : QString::fromUtf8(bytes);
}

QByteArray TIniDoc::Encode(const QString& text) const {
    return encoding_ == Encoding::Cp1252 ? ToCp1252(text) : text.toUtf8();
}

// Example: "  Name = x" is a Key named "Name" with valueAt 8, just past the "=", and RawValue
// trims that to "x". "[ Abc ]rest" is the header "Abc". "=x" has an empty key and stays Other.
void TIniDoc::Classify(Line& line) const {
    line.kind = Kind::Other;
    line.name.clear();
    line.folded.clear();
    line.valueAt = 0;
    qsizetype i = 0;
    while (i < line.text.size() && IsBlank(line.text[i])) ++i;
    if (i >= line.text.size() || line.text[i] == ';') return;
    if (line.text[i] == '[') {
        // A header without its "]" is no header for the other programs
        // either; the line stays as it is and is never read.
        const qsizetype close = line.text.indexOf(']', i + 1);
        if (close < 0) return;
        line.kind = Kind::Header;
        line.name = Decode(Trimmed(line.text.mid(i + 1, close - i - 1)));
        line.folded = Fold(line.name);
        return;
    }
    const qsizetype eq = line.text.indexOf('=');
    if (eq < 0) return;
    const QByteArray key = Trimmed(line.text.left(eq));
    if (key.isEmpty()) return;
    line.kind = Kind::Key;
    line.name = Decode(key);
    line.folded = Fold(line.name);
    line.valueAt = eq + 1;
}

// Called after a section is marked removed: the next standing section of the same name takes over,
// or the name drops out and Find returns -1.
void TIniDoc::IndexFirst(const QString& folded) {
    firstSection_.remove(folded);
    for (int i = 1; i < static_cast<int>(sections_.size()); ++i)
        if (!sections_[i].removed && sections_[i].header.folded == folded) {
            firstSection_.insert(folded, i);
            return;
        }
}

// The file's own line end is taken from its first '\n', with CR LF when a CR stands right before
// it. A file without any '\n' keeps the constructor's default.
void TIniDoc::Load(const QByteArray& bytes) {
    sections_.clear();
    sections_.emplace_back();
    firstSection_.clear();
    if (const qsizetype nl = bytes.indexOf('\n'); nl >= 0)
        newline_ = nl > 0 && bytes[nl - 1] == '\r' ? QByteArray("\r\n") : QByteArray("\n");
    qsizetype at = 0;
    while (at < bytes.size()) {
        Line line;
        const qsizetype nl = bytes.indexOf('\n', at);
        // A last line without '\n' keeps an empty eol, so Bytes gives back the file without adding
        // a line end. A file that ends in '\n' yields no empty line after it.
        if (nl < 0) {
            line.text = bytes.mid(at);
            at = bytes.size();
        } else {
            qsizetype end = nl;
            // Only the CR right before the LF belongs to the line end; "a\r\r\n" keeps one CR in
            // its text.
            if (end > at && bytes[end - 1] == '\r') --end;
            line.text = bytes.mid(at, end - at);
            // Shared, not copied: a file of many lines has two line ends.
            static const QByteArray kCrLf("\r\n"), kLf("\n");
            line.eol = nl > end ? kCrLf : kLf;
            at = nl + 1;
        }
        Classify(line);
        // A repeated header still opens its own section, and that section is written back, but
        // only its first occurrence is indexed.
        if (line.kind == Kind::Header) {
            Section s;
            const QString folded = line.folded;
            s.header = std::move(line);
            sections_.push_back(std::move(s));
            if (!firstSection_.contains(folded))
                firstSection_.insert(folded, static_cast<int>(sections_.size()) - 1);
            continue;
        }
        Section& s = sections_.back();
        // Later lines of a key are recorded in repeats, so that DeleteKey can remove them along
        // with the first.
        if (line.kind == Kind::Key) {
            const int at = static_cast<int>(s.body.size());
            const auto it = s.keys.constFind(line.folded);
            if (it == s.keys.constEnd())
                s.keys.insert(line.folded, at);
            else
                s.repeats[line.folded].push_back(at);
        }
        s.body.push_back(std::move(line));
    }
}

// Section 0 has no header line (its kind is Other), so only its body is written. A removed section
// loses its header and its body.
QByteArray TIniDoc::Bytes() const {
    QByteArray out;
    for (const Section& s : sections_) {
        if (s.removed) continue;
        if (s.header.kind == Kind::Header) out += s.header.text + s.header.eol;
        for (const Line& l : s.body)
            if (!l.removed) out += l.text + l.eol;
    }
    return out;
}

// With quoted_: `k = "a b" ` gives `a b`. A lone `"` stays, because it is shorter than a pair.
QByteArray TIniDoc::RawValue(const Line& line) const {
    QByteArray v = Trimmed(line.text.mid(line.valueAt));
    if (quoted_ && v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
        v = v.mid(1, v.size() - 2);
    return v;
}

QString TIniDoc::ValueOf(const Line& line) const {
    return Decode(RawValue(line));
}

// Example: " x" is stored as "\" x\"", and "\"y\"" as "\"\"y\"\"", which RawValue turns back into
// "\"y\"". Without quoted_, blanks at the ends are written as they are and lost on the next read.
QByteArray TIniDoc::StoredValue(const QByteArray& v) const {
    if (!quoted_ || v.isEmpty()) return v;
    // Quotes keep what reading would otherwise take away: blanks at the
    // ends, and a pair of quotes that belongs to the value.
    const bool needs = IsBlank(v.front()) || IsBlank(v.back()) ||
                       (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'));
    return needs ? '"' + v + '"' : v;
}

int TIniDoc::Find(const QString& section) const {
    return firstSection_.value(Fold(section), -1);
}

// Only the first key line of the first standing section counts. The pointer goes into the body
// vector and is valid only until the next insert.
const TIniDoc::Line* TIniDoc::KeyLine(const QString& section, const QString& key) const {
    const int s = Find(section);
    if (s < 0) return nullptr;
    const Section& sec = sections_[static_cast<std::size_t>(s)];
    const auto it = sec.keys.constFind(Fold(key));
    if (it == sec.keys.constEnd()) return nullptr;
    return &sec.body[static_cast<std::size_t>(*it)];
}

bool TIniDoc::Read(const QString& section, const QString& key, QString& value) const {
    const Line* l = KeyLine(section, key);
    if (!l) return false;
    value = ValueOf(*l);
    return true;
}

bool TIniDoc::ReadBytes(const QString& section, const QString& key, QByteArray& value) const {
    const Line* l = KeyLine(section, key);
    if (!l) return false;
    value = RawValue(*l);
    return true;
}

void TIniDoc::EnsureLastLineEnds() {
    for (auto s = sections_.rbegin(); s != sections_.rend(); ++s) {
        if (s->removed) continue;
        for (auto l = s->body.rbegin(); l != s->body.rend(); ++l) {
            if (l->removed) continue;
            if (l->eol.isEmpty()) l->eol = newline_;
            return;
        }
        if (s->header.kind == Kind::Header) {
            if (s->header.eol.isEmpty()) s->header.eol = newline_;
            return;
        }
    }
}

void TIniDoc::Write(const QString& section, const QString& key, const QString& value) {
    // A value that reads the same stays as it is, down to bytes the
    // encoding cannot show.
    QString now;
    if (Read(section, key, now) && now == value) return;
    WriteBytes(section, key, Encode(value));
}

// For a missing section, EnsureLastLineEnds gives the last standing line a line end, a blank
// separator goes after it unless it is already blank, and the header follows. Example: "[A]\nk=1"
// with B/x=1 becomes "[A]\nk=1\n\n[B]\nx=1\n".
void TIniDoc::WriteBytes(const QString& section, const QString& key, const QByteArray& value) {
    int s = Find(section);
    if (s < 0) {
        // The last line that stands, to see whether a blank line is needed.
        const Line* last = nullptr;
        for (auto it = sections_.rbegin(); it != sections_.rend() && !last; ++it) {
            if (it->removed) continue;
            for (auto l = it->body.rbegin(); l != it->body.rend() && !last; ++l)
                if (!l->removed) last = &*l;
            if (!last && it->header.kind == Kind::Header) last = &it->header;
        }
        EnsureLastLineEnds();
        if (last && !IsBlankLine(last->text)) {
            // The blank line joins the body of the last standing section.
            auto standing = sections_.rbegin();
            while (standing->removed) ++standing;  // [0] is never removed
            standing->body.push_back(MakeLine({}, newline_));
        }
        Section fresh;
        fresh.header = MakeLine('[' + Encode(section) + ']', newline_);
        sections_.push_back(std::move(fresh));
        s = static_cast<int>(sections_.size()) - 1;
        firstSection_.insert(Fold(section), s);
    }
    Section& sec = sections_[static_cast<std::size_t>(s)];
    const QString folded = Fold(key);
    // In place: "Port = 1" has valueAt 6, so writing "2" gives "Port =2", with the blank after "="
    // gone. The name is unchanged, so the line needs no new classification.
    if (const auto it = sec.keys.constFind(folded); it != sec.keys.constEnd()) {
        Line& l = sec.body[static_cast<std::size_t>(*it)];
        if (RawValue(l) == value) return;
        // The key keeps its spelling and whatever stood before the "=".
        l.text = l.text.left(l.valueAt) + StoredValue(value);
        return;
    }
    // A new key goes ahead of the trailing blank and removed lines, so the gap before the next
    // section stays below it. Example: the body ["a=1", "", ""] gives at 1.
    int at = static_cast<int>(sec.body.size());
    while (at > 0 && (sec.body[static_cast<std::size_t>(at - 1)].removed ||
                      IsBlankLine(sec.body[static_cast<std::size_t>(at - 1)].text)))
        --at;
    // The line before the new one must end.
    Line* before = nullptr;
    for (int i = at - 1; i >= 0 && !before; --i)
        if (!sec.body[static_cast<std::size_t>(i)].removed)
            before = &sec.body[static_cast<std::size_t>(i)];
    if (!before && sec.header.kind == Kind::Header) before = &sec.header;
    if (before && before->eol.isEmpty()) before->eol = newline_;
    // Only blank and removed lines follow `at`: no key moves.
    sec.body.insert(sec.body.begin() + at,
                    MakeLine(Encode(key) + '=' + StoredValue(value), newline_));
    // Every other key index is below `at`, so no stored index shifts.
    sec.keys.insert(folded, at);
}

// The lines stay in the body, only marked, so no index moves. A later Write of the same key adds a
// new line.
void TIniDoc::DeleteKey(const QString& section, const QString& key) {
    const int s = Find(section);
    if (s < 0) return;
    Section& sec = sections_[static_cast<std::size_t>(s)];
    const QString folded = Fold(key);
    const auto it = sec.keys.find(folded);
    if (it == sec.keys.end()) return;
    sec.body[static_cast<std::size_t>(*it)].removed = true;
    sec.keys.erase(it);
    if (const auto more = sec.repeats.find(folded); more != sec.repeats.end()) {
        for (const int i : *more) sec.body[static_cast<std::size_t>(i)].removed = true;
        sec.repeats.erase(more);
    }
}

// Comments and other text in the body are removed as well. The header stays, so SectionExists
// remains true and a later Write adds its key right below the header.
void TIniDoc::EraseSection(const QString& section) {
    const int s = Find(section);
    if (s < 0) return;
    Section& sec = sections_[static_cast<std::size_t>(s)];
    int end = static_cast<int>(sec.body.size());
    while (end > 0 && (sec.body[static_cast<std::size_t>(end - 1)].removed ||
                       IsBlankLine(sec.body[static_cast<std::size_t>(end - 1)].text)))
        --end;
    for (int i = 0; i < end; ++i) sec.body[static_cast<std::size_t>(i)].removed = true;
    sec.keys.clear();
    sec.repeats.clear();
}

// A comment or any other non-blank line keeps the section. After removal, a later section of the
// same name becomes the one that counts.
void TIniDoc::DropSectionIfEmpty(const QString& section) {
    const int s = Find(section);
    if (s < 0) return;
    Section& sec = sections_[static_cast<std::size_t>(s)];
    for (const Line& l : sec.body)
        if (!l.removed && !IsBlankLine(l.text)) return;
    sec.removed = true;
    IndexFirst(sec.header.folded);
}

bool TIniDoc::SectionExists(const QString& section) const {
    return Find(section) >= 0;
}

// A repeated section name is listed once, at its first standing occurrence and in the spelling of
// that header.
QStringList TIniDoc::Sections() const {
    QStringList out;
    for (int i = 1; i < static_cast<int>(sections_.size()); ++i) {
        const Section& s = sections_[static_cast<std::size_t>(i)];
        if (!s.removed && firstSection_.value(s.header.folded, -1) == i) out << s.header.name;
    }
    return out;
}

// A line is listed only if the key map points at it, which leaves out the repeated lines of a key.
QStringList TIniDoc::Keys(const QString& section) const {
    QStringList out;
    const int s = Find(section);
    if (s < 0) return out;
    const Section& sec = sections_[static_cast<std::size_t>(s)];
    for (int i = 0; i < static_cast<int>(sec.body.size()); ++i) {
        const Line& l = sec.body[static_cast<std::size_t>(i)];
        if (l.kind != Kind::Key || l.removed) continue;
        const auto it = sec.keys.constFind(l.folded);
        if (it != sec.keys.constEnd() && *it == i) out << l.name;
    }
    return out;
}

// The total of all body lines is an upper bound for the entries. With decode false, value stays
// empty and no decoding is done.
std::vector<TIniDoc::Entry> TIniDoc::Entries(bool decode) const {
    std::vector<Entry> out;
    std::size_t lines = 0;
    for (const Section& sec : sections_) lines += sec.body.size();
    out.reserve(lines);
    for (int si = 1; si < static_cast<int>(sections_.size()); ++si) {
        const Section& sec = sections_[static_cast<std::size_t>(si)];
        if (sec.removed || firstSection_.value(sec.header.folded, -1) != si) continue;
        for (int i = 0; i < static_cast<int>(sec.body.size()); ++i) {
            const Line& l = sec.body[static_cast<std::size_t>(i)];
            if (l.kind != Kind::Key || l.removed) continue;
            const auto it = sec.keys.constFind(l.folded);
            if (it == sec.keys.constEnd() || *it != i) continue;
            const QByteArray raw = RawValue(l);
            out.push_back({sec.header.name, l.name, decode ? Decode(raw) : QString(), raw});
        }
    }
    return out;
}

}  // namespace zarvo
