#include "platform/inidoc.h"

#include "platform/cp1252.h"

namespace zarvo {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArray Trimmed(const QByteArray& b) {
    qsizetype from = 0, to = b.size();
    while (from < to && IsBlank(b[from])) ++from;
    while (to > from && IsBlank(b[to - 1])) --to;
    return b.mid(from, to - from);
}

bool IsBlankLine(const QByteArray& b) {
    for (char c : b)
        if (!IsBlank(c)) return false;
    return true;
}

bool Same(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

TIniDoc::Line TIniDoc::MakeLine(const QByteArray& text, const QByteArray& eol) const {
    Line line;
    line.text = text;
    line.eol = eol;
    Classify(line);
    return line;
}

TIniDoc::TIniDoc(Encoding encoding, bool quoted)
    : encoding_(encoding),
      quoted_(quoted),
      newline_(encoding == Encoding::Cp1252 ? QByteArray("\r\n") : QByteArray("\n")) {}

QString TIniDoc::Decode(const QByteArray& bytes) const {
    return encoding_ == Encoding::Cp1252 ? FromCp1252(bytes) : QString::fromUtf8(bytes);
}

QByteArray TIniDoc::Encode(const QString& text) const {
    return encoding_ == Encoding::Cp1252 ? ToCp1252(text) : text.toUtf8();
}

void TIniDoc::Classify(Line& line) const {
    line.kind = Kind::Other;
    line.name.clear();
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
        return;
    }
    const qsizetype eq = line.text.indexOf('=');
    if (eq < 0) return;
    const QByteArray key = Trimmed(line.text.left(eq));
    if (key.isEmpty()) return;
    line.kind = Kind::Key;
    line.name = Decode(key);
    line.valueAt = eq + 1;
}

void TIniDoc::Load(const QByteArray& bytes) {
    lines_.clear();
    if (const qsizetype nl = bytes.indexOf('\n'); nl >= 0)
        newline_ = nl > 0 && bytes[nl - 1] == '\r' ? QByteArray("\r\n") : QByteArray("\n");
    qsizetype at = 0;
    while (at < bytes.size()) {
        Line line;
        const qsizetype nl = bytes.indexOf('\n', at);
        if (nl < 0) {
            line.text = bytes.mid(at);
            at = bytes.size();
        } else {
            qsizetype end = nl;
            if (end > at && bytes[end - 1] == '\r') --end;
            line.text = bytes.mid(at, end - at);
            line.eol = bytes.mid(end, nl + 1 - end);
            at = nl + 1;
        }
        Classify(line);
        lines_.push_back(std::move(line));
    }
}

QByteArray TIniDoc::Bytes() const {
    QByteArray out;
    for (const Line& l : lines_) out += l.text + l.eol;
    return out;
}

QString TIniDoc::ValueOf(const Line& line) const {
    QByteArray v = Trimmed(line.text.mid(line.valueAt));
    if (quoted_ && v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
        v = v.mid(1, v.size() - 2);
    return Decode(v);
}

QByteArray TIniDoc::StoredValue(const QString& value) const {
    const QByteArray v = Encode(value);
    if (!quoted_ || v.isEmpty()) return v;
    // Quotes keep what reading would otherwise take away: blanks at the
    // ends, and a pair of quotes that belongs to the value.
    const bool needs = IsBlank(v.front()) || IsBlank(v.back()) ||
                       (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'));
    return needs ? '"' + v + '"' : v;
}

bool TIniDoc::Range(const QString& section, int& from, int& to) const {
    const int n = static_cast<int>(lines_.size());
    for (int i = 0; i < n; ++i) {
        if (lines_[i].kind != Kind::Header || !Same(lines_[i].name, section)) continue;
        from = i + 1;
        to = from;
        while (to < n && lines_[to].kind != Kind::Header) ++to;
        return true;
    }
    return false;
}

bool TIniDoc::Read(const QString& section, const QString& key, QString& value) const {
    int from = 0, to = 0;
    if (!Range(section, from, to)) return false;
    for (int i = from; i < to; ++i) {
        const Line& l = lines_[i];
        if (l.kind == Kind::Key && Same(l.name, key)) {
            value = ValueOf(l);
            return true;
        }
    }
    return false;
}

void TIniDoc::EnsureLastLineEnds() {
    if (!lines_.empty() && lines_.back().eol.isEmpty()) lines_.back().eol = newline_;
}

void TIniDoc::Write(const QString& section, const QString& key, const QString& value) {
    int from = 0, to = 0;
    if (!Range(section, from, to)) {
        EnsureLastLineEnds();
        if (!lines_.empty() && !IsBlankLine(lines_.back().text))
            lines_.push_back(MakeLine({}, newline_));
        lines_.push_back(MakeLine('[' + Encode(section) + ']', newline_));
        from = to = static_cast<int>(lines_.size());
    }
    for (int i = from; i < to; ++i) {
        Line& l = lines_[i];
        if (l.kind != Kind::Key || !Same(l.name, key)) continue;
        if (ValueOf(l) == value) return;
        // The key keeps its spelling and whatever stood before the "=".
        l.text = l.text.left(l.valueAt) + StoredValue(value);
        return;
    }
    int at = to;
    while (at > from && IsBlankLine(lines_[at - 1].text)) --at;
    if (at > 0 && lines_[at - 1].eol.isEmpty()) lines_[at - 1].eol = newline_;
    lines_.insert(lines_.begin() + at, MakeLine(Encode(key) + '=' + StoredValue(value), newline_));
}

void TIniDoc::DeleteKey(const QString& section, const QString& key) {
    int from = 0, to = 0;
    if (!Range(section, from, to)) return;
    for (int i = to - 1; i >= from; --i)
        if (lines_[i].kind == Kind::Key && Same(lines_[i].name, key))
            lines_.erase(lines_.begin() + i);
}

void TIniDoc::EraseSection(const QString& section) {
    int from = 0, to = 0;
    if (!Range(section, from, to)) return;
    int end = to;
    while (end > from && IsBlankLine(lines_[end - 1].text)) --end;
    lines_.erase(lines_.begin() + from, lines_.begin() + end);
}

void TIniDoc::DropSectionIfEmpty(const QString& section) {
    int from = 0, to = 0;
    if (!Range(section, from, to)) return;
    for (int i = from; i < to; ++i)
        if (!IsBlankLine(lines_[i].text)) return;
    lines_.erase(lines_.begin() + from - 1, lines_.begin() + to);
}

bool TIniDoc::SectionExists(const QString& section) const {
    int from = 0, to = 0;
    return Range(section, from, to);
}

QStringList TIniDoc::Sections() const {
    QStringList out;
    for (const Line& l : lines_) {
        if (l.kind != Kind::Header) continue;
        bool seen = false;
        for (const QString& s : out) seen = seen || Same(s, l.name);
        if (!seen) out << l.name;
    }
    return out;
}

QStringList TIniDoc::Keys(const QString& section) const {
    QStringList out;
    int from = 0, to = 0;
    if (!Range(section, from, to)) return out;
    for (int i = from; i < to; ++i) {
        const Line& l = lines_[i];
        if (l.kind != Kind::Key) continue;
        bool seen = false;
        for (const QString& k : out) seen = seen || Same(k, l.name);
        if (!seen) out << l.name;
    }
    return out;
}

std::vector<TIniDoc::Entry> TIniDoc::Entries() const {
    std::vector<Entry> out;
    for (const QString& s : Sections()) {
        for (const QString& k : Keys(s)) {
            QString v;
            Read(s, k, v);
            out.push_back({s, k, v});
        }
    }
    return out;
}

bool TIniDoc::HasNeedlessQuotes() const {
    if (!quoted_) return false;
    for (const Line& l : lines_) {
        if (l.kind != Kind::Key) continue;
        const QByteArray v = Trimmed(l.text.mid(l.valueAt));
        if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"') && StoredValue(ValueOf(l)) != v)
            return true;
    }
    return false;
}

}  // namespace zarvo
