/*
 * Turns one overlay template into a corner label's text and a few label switches.
 * ApplyOverlayTemplate splits the template at ";", removes $BOLD, tests an $IF condition through
 * ConditionHolds, fills the placeholders, expands $SEQ_BEG blocks through ExpandOneSequence and
 * then the remaining [G,E] references through ExpandSequenceItem. Each reference is read by
 * ReadTagValue, either from a dataset node or, when the node holds no elements, from the header
 * text. Values are formatted by their VR. When the last alternative carried $AUTOTRIM, the final
 * text is cut to the free panel width. All parsing is plain string search, so each construct is
 * taken from its first occurrence.
 */
#include "ViewerPlugin/view/tools/OverlayTemplate.h"

#include <cmath>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/view/pane/TdView.h"

namespace vex {

namespace {

// Caps both the $SEQ_BEG passes per alternative and the reference passes per expanded body. A pass
// that changes nothing still counts, so text left over after six passes stays literal.
constexpr int kPasses = 6;
constexpr size_t npos = std::string::npos;

// Only the first occurrence is replaced, so a placeholder written twice in one alternative keeps
// its second copy as literal text.
void ReplaceFirst(std::string& s, std::string_view from, std::string_view to) {
    const size_t at = s.find(from);
    if (at != npos) s.replace(at, from.size(), to);
}

void EraseAll(std::string& s, std::string_view what) {
    // The search resumes at the erase point, where the text after the removed copy now starts;
    // e.g. "$BOLD x $BOLD" becomes " x ".
    for (size_t at = s.find(what); at != npos; at = s.find(what, at)) s.erase(at, what.size());
}

// The text between the first `open` and the first `close` after it; false when either is missing.
bool Between(std::string_view s, std::string_view open, std::string_view close, std::string& out) {
    // Example: s "a[G,E]b" with open "[" and close "]" gives "G,E". The close is searched only
    // after the open, so "]x[" yields false.
    const size_t a = s.find(open);
    if (a == npos) return false;
    const size_t b = s.find(close, a + open.size());
    if (b == npos) return false;
    out = std::string(s.substr(a + open.size(), b - a - open.size()));
    return true;
}

bool HexNumber(std::string_view text, int32_t& out) {
    // Exactly four hex digits of either case are accepted, e.g. "00Ab" gives 171. Three digits, a
    // sign or a space give false and leave `out` as it was.
    if (text.size() != 4) return false;
    int32_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * 16 + d;
    }
    out = v;
    return true;
}

// "GGGG,EEEE" → group and element.
bool ParseReference(std::string_view ref, int32_t& group, int32_t& element) {
    // Only the first four characters and the four starting at position 5 are read; characters
    // after the ninth are ignored.
    return ref.size() >= 9 && HexNumber(ref.substr(0, 4), group) && HexNumber(ref.substr(5, 4), element);
}

// The first `count` characters (code points) of a UTF-8 text.
std::string FirstCodePoints(std::string_view s, size_t count) {
    // Counts lead bytes (any byte not of the form 10xxxxxx) and cuts just before the lead byte
    // that follows the count-th one, so a multi-byte character is never split; e.g. count 2 of
    // "aé!" returns "aé". A text of count characters or fewer comes back whole.
    size_t seen = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (seen == count) return std::string(s.substr(0, i));
            ++seen;
        }
    }
    return std::string(s);
}

// `shown` comes in true, and each test can only clear it. Both tests use the condition's first
// [G,E], and both run when the condition names both words.
bool ConditionHolds(const TOverlayTemplateContext& ctx, const std::string& condition, bool shown) {
    if (condition.find("TAGEXISTS") != npos && condition.find('[') != npos) {
        std::string ref;
        if (Between(condition, "[", "]", ref) && GetTagText(ctx, ref).empty()) shown = false;
    }
    if (condition.find("TAGCONTAINS") != npos && condition.find('[') != npos) {
        std::string ref;
        if (Between(condition, "[", "]", ref)) {
            const std::string value = GetTagText(ctx, ref);
            const size_t close = condition.find(']', condition.find('['));
            // The wanted text is everything after the first "]", and both sides are compared
            // upper-cased, so "[G,E]ab" matches a value "xAbc". An empty value or an empty wanted
            // text hides the alternative.
            const std::string wanted = UpperCase(std::string_view(condition).substr(close + 1));
            if (value.empty() || wanted.empty() || UpperCase(value).find(wanted) == npos) shown = false;
        }
    }
    return shown;
}

// One $SEQ_BEG … $SEQ_END block of the alternative expanded; false (text unchanged) when it does
// not parse.
bool ExpandOneSequence(const TOverlayTemplateContext& ctx, std::string& a) {
    // Handles only the first block per call. p is the "([G,E],n)" head and n a single digit after
    // "],", so "([G,E],2)" asks for item 3 of the sequence. Any missing part returns false with
    // `a` untouched, and the caller's next pass meets the same block again until its passes run
    // out.
    std::string inner;
    if (!Between(a, "$SEQ_BEG", "$SEQ_END", inner)) return false;
    const size_t open = inner.find('(');
    if (open == npos) return false;
    const size_t close = inner.find(')', open);
    if (close == npos) return false;
    const std::string p = inner.substr(open, close - open + 1);
    std::string ref;
    if (!Between(p, "[", "]", ref)) return false;
    const size_t comma = p.find("],");
    if (comma == npos || comma + 2 >= p.size() || p[comma + 2] < '0' || p[comma + 2] > '9') return false;
    const int32_t n = p[comma + 2] - '0';
    int32_t group = 0, element = 0;
    if (!ParseReference(ref, group, element)) return false;
    std::string body = inner;
    // The head is erased wherever it occurs in the body, leaving the item's own template.
    EraseAll(body, p);
    const std::string block = "$SEQ_BEG" + inner + "$SEQ_END";
    // Every identical block in the alternative gets the same expansion. An empty expansion
    // (missing sequence or item) removes the block.
    a = ReplaceAll(a, block, ExpandSequenceItem(ctx, ctx.Dataset, group, element, n, body));
    return true;
}

}  // namespace

size_t Utf8CodePoints(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string FormatPersonName(std::string_view name) {
    std::string s(name);
    // Repeated until none is left, so "A^^^B" first becomes "A^B" and then "A, B".
    for (size_t at = s.find("^^"); at != npos; at = s.find("^^")) s.erase(at, 2);
    s = ReplaceAll(s, "^", ", ");
    const size_t comma = s.find(',');
    if (comma != npos && comma + 1 == s.size()) s.pop_back();
    return s;
}

std::string HeaderTextValue(std::string_view headerText, std::string_view reference) {
    if (reference.empty()) return {};
    // The first occurrence anywhere in the text is taken. The value runs to the next carriage
    // return or to the end of the text, and a missing "=" gives an empty value.
    const size_t at = headerText.find(reference);
    if (at == npos) return {};
    const std::string_view rest = headerText.substr(at);
    const size_t eq = rest.find('=');
    if (eq == npos) return {};
    const size_t cr = rest.find('\r', eq + 1);
    const std::string_view value = rest.substr(eq + 1, cr == npos ? npos : cr - eq - 1);
    return ReplaceAll(value, "^", ", ");
}

std::string ReadTagValue(const TOverlayTemplateContext& ctx, std::string_view reference, const TdcmHdrObj* dataset) {
    // A null dataset, or one without elements, falls back to the header text. That look-up takes
    // the reference as written and needs no parse.
    if (!dataset || dataset->ElementCount() <= 0) return HeaderTextValue(ctx.HeaderText, reference);
    int32_t group = 0, element = 0;
    if (!ParseReference(reference, group, element)) return {};
    std::string result = dataset->GetTagValue({group, element}, 0);
    if (const TdcmTag* tag = dataset->FindTag(group, element)) {
        if (tag->VR == "PN") result = FormatPersonName(result);
        else if (tag->VR == "TM") result = TdView::FormatTM(result);
        else if (tag->VR == "DA") result = TdView::FormatDA(result);
    }
    // Applied after formatting: on frame 3 the image number reads "3" whatever the dataset holds,
    // while frame 1 keeps the stored value.
    if (ctx.CurrentFrame > 1 && group == 0x0020 && element == 0x0013) result = IntToStr(ctx.CurrentFrame);
    return result;
}

std::string GetTagText(const TOverlayTemplateContext& ctx, std::string_view reference) {
    return ReadTagValue(ctx, reference, ctx.Dataset);
}

std::string ExpandSequenceItem(const TOverlayTemplateContext& ctx, const TdcmHdrObj* dataset, int32_t group,
                               int32_t element, int32_t item, std::string body) {
    // With group or element not above 0 the node is the dataset itself, even when it is null;
    // ReadTagValue then falls back to the header text.
    const TdcmHdrObj* node = dataset;
    if (group > 0 && element > 0) {
        if (!dataset) return {};
        const TdcmHdrObj* sequence = dataset->FindSequence(group, element);
        if (!sequence || !sequence->HasItems()) return {};
        // `item` is zero-based here, while GetItem counts from 1.
        node = sequence->GetItem(item + 1);
        if (!node) return {};
    }
    // Each pass replaces every copy of the body's first reference, so at most six distinct
    // references are expanded. A "[" without a later "]" uses up a pass without change.
    for (int pass = 0; pass < kPasses && body.find('[') != npos; ++pass) {
        std::string ref;
        if (!Between(body, "[", "]", ref)) continue;
        body = ReplaceAll(body, "[" + ref + "]", ReadTagValue(ctx, ref, node));
    }
    return body;
}

TOverlayTemplateResult ApplyOverlayTemplate(const TOverlayTemplateContext& ctx, std::string_view templ) {
    TOverlayTemplateResult out;
    if (templ == "[EMPTY]") return out;
    out.Changed = true;
    std::string result;
    bool autoTrim = false;
    std::string_view rest = templ;
    // Alternatives are processed in order, and each shown one overwrites `result`, so the last one
    // whose condition holds wins. A hidden alternative leaves the earlier result.
    while (!rest.empty()) {
        const size_t semi = rest.find(';');
        std::string a(rest.substr(0, semi));
        rest = semi == npos ? std::string_view() : rest.substr(semi + 1);

        bool shown = true;
        // $BOLD takes effect even in an alternative that its condition hides.
        if (a.find("$BOLD") != npos) {
            out.Bold = true;
            EraseAll(a, "$BOLD");
        }
        const size_t ifAt = a.find("$IF");
        if (ifAt != npos) {
            // Text before $IF is dropped. Without a ")" after the "(", the rest, $IF included,
            // stays as literal text and the alternative is shown.
            a.erase(0, ifAt);
            const size_t open = a.find('(');
            const size_t close = open == npos ? npos : a.find(')', open);
            if (close != npos) {
                const std::string condition = a.substr(open + 1, close - open - 1);
                a.erase(0, close + 1);
                shown = ConditionHolds(ctx, condition, shown);
            }
        }
        if (a.find("{WINWIDTH}") != npos) {
            ReplaceFirst(a, "{WINWIDTH}", FormatGeneral(ctx.WinWidth));
            out.WindowLabel = true;
        }
        if (a.find("{WINCEN}") != npos) {
            ReplaceFirst(a, "{WINCEN}", FormatGeneral(ctx.WinCenter));
            out.WindowLabel = true;
        }
        // ZoomPct 150 gives "1.5".
        ReplaceFirst(a, "{ZOOMFACTOR}", FormatGeneral(ctx.ZoomPct / 100.0));
        for (int pass = 0; pass < kPasses && a.find("$SEQ_BEG") != npos; ++pass) ExpandOneSequence(ctx, a);
        // Reassigned for every alternative, so only the last alternative decides the trimming,
        // whether it is shown or not.
        autoTrim = a.find("$AUTOTRIM") != npos;
        if (autoTrim) ReplaceFirst(a, "$AUTOTRIM", "");
        if (shown) result = ExpandSequenceItem(ctx, ctx.Dataset, -1, -1, 0, a);
    }
    // Carets still in the final text, including literal ones from the template, are shown as ", ".
    result = ReplaceAll(result, "^", ", ");
    if (autoTrim) {
        out.AutoSize = true;
        const size_t chars = Utf8CodePoints(result);
        if (chars > 0 && ctx.LabelWidth) {
            // free is the panel width on one side of the picture, and c the average label width
            // per character. E.g. panel 1000, picture 600 and a 30-character label 300 wide give
            // free 200 and c 10, so 20 characters are kept.
            const double free = (ctx.PanelWidth - ctx.ImageWidth) / 2.0;
            const double c = static_cast<double>(ctx.LabelWidth(result)) / static_cast<double>(chars);
            // A label without width per character has nothing to measure the cut with.
            if (c > 0 && std::isfinite(c)) {
                const int64_t keep = Round(static_cast<double>(Round(free)) / c);
                result = keep <= 0 ? std::string() : FirstCodePoints(result, static_cast<size_t>(keep));
            }
        }
    }
    out.Caption = result;
    return out;
}

}  // namespace vex
