/*
 * Keeps one provider's rows with their original values, a current row position and an edit state.
 * It records every local change until ApplyUpdates sends Delta and Merge takes the answer. Load
 * and Close start over. Moving, inserting, appending and deleting change the current row, and
 * First, Next and MoveTo first Post any edit. A row without Original was inserted; a row with
 * Changed and values unlike Original was modified. deleted_ holds the originals of removed stored
 * rows. Delta and Merge walk these three groups in the same order, so the answer rows line up with
 * the changes.
 */
#include "ViewerPlugin/StructuredReport/RecordSet.h"

namespace vex {

using report::TDataPacket;
using report::TPacketRow;

void TRecordSet::Load(const TDataPacket& packet) {
    fields_ = packet.Fields;
    rows_.clear();
    deleted_.clear();
    for (const TPacketRow& r : packet.Rows) {
        Row row;
        row.Values = r.Values;
        // Each row is padded or cut to the packet's field count, so a field index is always valid
        // for every row.
        row.Values.resize(fields_.size());
        row.Original = row.Values;
        rows_.push_back(std::move(row));
    }
    state_ = TState::Browse;
    // An empty packet leaves the set active, with no current row and at end.
    current_ = rows_.empty() ? -1 : 0;
    eof_ = rows_.empty();
}

void TRecordSet::Close() {
    rows_.clear();
    deleted_.clear();
    current_ = -1;
    eof_ = true;
    state_ = TState::Inactive;
}

void TRecordSet::First() {
    Post();
    current_ = rows_.empty() ? -1 : 0;
    eof_ = rows_.empty();
}

void TRecordSet::Next() {
    Post();
    // At the last row, Next only sets eof and the last row stays current.
    if (current_ + 1 < static_cast<int>(rows_.size())) {
        ++current_;
    } else {
        eof_ = true;
    }
}

void TRecordSet::MoveTo(int index) {
    Post();
    // An index out of range is ignored, but an edit in progress has already been posted.
    if (index < 0 || index >= static_cast<int>(rows_.size())) return;
    current_ = index;
    eof_ = false;
}

void TRecordSet::Insert() {
    if (!Active()) throw std::runtime_error("Cannot perform this operation on a closed dataset");
    Row row;
    row.Values.resize(fields_.size());
    row.Changed = true;
    // Without a current row the new row goes to position 0. For example, with current 2 the new
    // row takes position 2 and the old row moves to 3.
    const int at = current_ < 0 ? 0 : current_;
    rows_.insert(rows_.begin() + at, std::move(row));
    current_ = at;
    eof_ = false;
    state_ = TState::Insert;
}

void TRecordSet::Append() {
    if (!Active()) throw std::runtime_error("Cannot perform this operation on a closed dataset");
    Row row;
    row.Values.resize(fields_.size());
    row.Changed = true;
    rows_.push_back(std::move(row));
    current_ = static_cast<int>(rows_.size()) - 1;
    eof_ = false;
    state_ = TState::Insert;
}

void TRecordSet::Edit() {
    if (!Active()) throw std::runtime_error("Cannot perform this operation on a closed dataset");
    // Editing needs a current row. An Insert in progress is not switched to Edit.
    if (state_ == TState::Browse && current_ >= 0) state_ = TState::Edit;
}

void TRecordSet::Post() {
    if (state_ == TState::Edit || state_ == TState::Insert) state_ = TState::Browse;
}

void TRecordSet::Delete() {
    if (current_ < 0) throw std::runtime_error("Cannot perform this operation on an empty dataset");
    Row& row = rows_[static_cast<size_t>(current_)];
    // Only a row that was stored has an original to delete on the service. A never-applied row
    // leaves no trace.
    if (row.Original) deleted_.push_back(*row.Original);
    rows_.erase(rows_.begin() + current_);
    // Removing the last row makes the new last row current. Removing the only row leaves -1.
    if (current_ >= static_cast<int>(rows_.size())) current_ = static_cast<int>(rows_.size()) - 1;
    eof_ = rows_.empty();
    if (Active()) state_ = TState::Browse;
}

int TRecordSet::Index(std::string_view name) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].Name == name) return static_cast<int>(i);
    return -1;
}

TRecordSet::Row& TRecordSet::CurrentRow() {
    if (current_ < 0 || current_ >= static_cast<int>(rows_.size())) throw std::runtime_error("No current record");
    return rows_[static_cast<size_t>(current_)];
}

const TRecordSet::Row& TRecordSet::CurrentRow() const {
    if (current_ < 0 || current_ >= static_cast<int>(rows_.size())) throw std::runtime_error("No current record");
    return rows_[static_cast<size_t>(current_)];
}

std::optional<std::string> TRecordSet::Value(std::string_view name) const {
    const int i = Index(name);
    // Both an unknown field and a missing current row give nullopt, the same as a null value.
    if (i < 0 || current_ < 0 || current_ >= static_cast<int>(rows_.size())) return std::nullopt;
    return rows_[static_cast<size_t>(current_)].Values[static_cast<size_t>(i)];
}

std::string TRecordSet::ValueAt(int row, std::string_view name) const {
    const int i = Index(name);
    if (i < 0 || row < 0 || row >= static_cast<int>(rows_.size())) return {};
    return rows_[static_cast<size_t>(row)].Values[static_cast<size_t>(i)].value_or("");
}

void TRecordSet::SetValue(std::string_view name, std::optional<std::string> value) {
    const int i = Index(name);
    if (i < 0) throw std::runtime_error("Field '" + std::string(name) + "' not found");
    Row& row = CurrentRow();
    // Setting a value starts an edit even when the value is unchanged, but Changed is set only
    // when the value really differs.
    if (state_ == TState::Browse) state_ = TState::Edit;
    if (row.Values[static_cast<size_t>(i)] == value) return;
    row.Values[static_cast<size_t>(i)] = std::move(value);
    row.Changed = true;
}

TRecordSet::TRowState TRecordSet::RowState() const {
    const Row& row = CurrentRow();
    if (!row.Original) return TRowState::Inserted;
    // A row changed and then set back to its original values counts as unmodified.
    return row.Changed && row.Values != *row.Original ? TRowState::Modified : TRowState::Unmodified;
}

bool TRecordSet::Modified() const { return ChangeCount() > 0; }

int TRecordSet::ChangeCount() const {
    // Pending deletions, inserted rows and truly modified rows each count once.
    int n = static_cast<int>(deleted_.size());
    for (const Row& r : rows_)
        if (!r.Original || (r.Changed && r.Values != *r.Original)) ++n;
    return n;
}

TDataPacket TRecordSet::Delta() const {
    TDataPacket delta;
    delta.Fields = fields_;
    for (const auto& original : deleted_) delta.Rows.push_back({report::kRowDeleted, original});
    for (const Row& r : rows_) {
        if (r.Original && r.Changed && r.Values != *r.Original) {
            delta.Rows.push_back({report::kRowOriginal, *r.Original});
            delta.Rows.push_back({report::kRowModified, r.Values});
        }
    }
    // Inserted rows come last, after all deletions and modifications, which is the order Merge
    // reads answers in.
    for (const Row& r : rows_)
        if (!r.Original) delta.Rows.push_back({report::kRowInserted, r.Values});
    return delta;
}

std::string TRecordSet::Merge(const TDataPacket& result) {
    const int idField = result.FieldIndex("id");
    const int errorField = result.FieldIndex("ErrorMessage");
    const int ownId = Index("id");
    std::string firstError;
    size_t change = 0;
    auto outcome = [&](std::optional<std::string>& id) -> bool {
        // True when this change was applied; `id` takes the service's id of the row.
        if (change >= result.Rows.size()) {
            ++change;
            if (firstError.empty()) firstError = "the service did not answer for every change";
            return false;
        }
        const TPacketRow& r = result.Rows[change++];
        const std::string error =
            errorField >= 0 && errorField < static_cast<int>(r.Values.size()) ? r.Values[errorField].value_or("") : "";
        if (!error.empty()) {
            if (firstError.empty()) firstError = error;
            return false;
        }
        if (idField >= 0 && idField < static_cast<int>(r.Values.size())) id = r.Values[idField];
        return true;
    };
    std::vector<std::vector<std::optional<std::string>>> stillDeleted;
    // Deleted, modified and inserted rows take answer rows in turn. For example, with one of each,
    // answers 0, 1 and 2 belong to them; if answer 1 carries "x", the modified row stays pending
    // and "x" is returned.
    for (auto& original : deleted_) {
        std::optional<std::string> id;
        // A failed deletion stays in deleted_ and is sent again with the next Delta.
        if (!outcome(id)) stillDeleted.push_back(original);
    }
    deleted_ = std::move(stillDeleted);
    for (Row& r : rows_) {
        if (r.Original && r.Changed && r.Values != *r.Original) {
            std::optional<std::string> id;
            if (outcome(id)) {
                r.Original = r.Values;
                r.Changed = false;
            }
        }
    }
    for (Row& r : rows_) {
        if (!r.Original) {
            std::optional<std::string> id;
            if (outcome(id)) {
                // The service's id replaces the local one (such as "0") only when the answer has
                // an id and the set has an "id" field.
                if (ownId >= 0 && id) r.Values[static_cast<size_t>(ownId)] = id;
                r.Original = r.Values;
                r.Changed = false;
            }
        }
    }
    // Rows edited back to their original values stop counting as changed.
    for (Row& r : rows_)
        if (r.Original && r.Values == *r.Original) r.Changed = false;
    return firstError;
}

TDataPacket TRecordSet::CurrentRowPacket() const {
    TDataPacket p;
    p.Fields = fields_;
    // CurrentRow throws without a current row, so no packet is made for an empty set.
    p.Rows.push_back({report::kRowPlain, CurrentRow().Values});
    return p;
}

}  // namespace vex
