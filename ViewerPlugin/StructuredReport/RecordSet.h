#pragma once
// TRecordSet: the small client data set of the report forms. It holds the rows one provider of the
// report service delivered, a current row, and every local change (inserted, modified and deleted
// rows with their original values) until the changes are applied and merged.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ViewerPlugin/StructuredReport/wire/DataPacket.h"

namespace vex {

class TRecordSet {
public:
    enum class TState { Inactive, Browse, Edit, Insert };
    enum class TRowState { Unmodified, Inserted, Modified };

    explicit TRecordSet(std::string providerName = {}) : provider_(std::move(providerName)) {}

    const std::string& ProviderName() const { return provider_; }
    // Replaces fields and rows with the packet's; the set becomes active, unmodified, on row 0.
    void Load(const report::TDataPacket& packet);
    void Close();
    bool Active() const { return state_ != TState::Inactive; }
    TState State() const { return state_; }
    const std::vector<report::TPacketField>& Fields() const { return fields_; }

    int RecordCount() const { return static_cast<int>(rows_.size()); }
    int RecNo() const { return current_; }  // -1 without rows
    bool Eof() const { return eof_ || rows_.empty(); }
    void First();
    void Next();
    void MoveTo(int index);

    // A new row before the current one (Insert) or at the end (Append); it becomes current.
    void Insert();
    void Append();
    void Edit();  // Browse → Edit; the row's state changes only when a value does
    void Post();  // back to Browse
    // Removes the current row: a never-applied row vanishes, another is remembered as deleted.
    // The next row becomes current (the last one when the removed row was the last).
    void Delete();

    bool HasField(std::string_view name) const { return Index(name) >= 0; }
    std::optional<std::string> Value(std::string_view name) const;
    std::string AsString(std::string_view name) const { return Value(name).value_or(""); }
    // A value of any row (grids); empty for a bad row or field.
    std::string ValueAt(int row, std::string_view name) const;
    bool IsNull(std::string_view name) const { return !Value(name).has_value(); }
    // Throws std::runtime_error for an unknown field or without a current row.
    void SetValue(std::string_view name, std::optional<std::string> value);
    TRowState RowState() const;

    // Whether anything is waiting to be applied.
    bool Modified() const;
    int ChangeCount() const;
    // The change set: deleted rows (their originals), modified rows (original, then new values)
    // and inserted rows, in that order.
    report::TDataPacket Delta() const;
    // Takes the apply answer (one row per change of Delta(), in its order, with "id" and
    // "ErrorMessage"): changes without an error become the new originals, their "id" written back;
    // failed ones stay pending. Returns the first error text, or empty.
    std::string Merge(const report::TDataPacket& result);

    // The current row's values as a plain one-row packet (for drafts), and back: the row is
    // restored as a change (inserted when its "id" is 0 or empty, else modified over `base`).
    report::TDataPacket CurrentRowPacket() const;

private:
    struct Row {
        std::vector<std::optional<std::string>> Values;
        std::optional<std::vector<std::optional<std::string>>> Original;  // none: inserted
        bool Changed = false;
    };
    int Index(std::string_view name) const;
    Row& CurrentRow();
    const Row& CurrentRow() const;

    std::string provider_;
    std::vector<report::TPacketField> fields_;
    std::vector<Row> rows_;
    std::vector<std::vector<std::optional<std::string>>> deleted_;  // originals of deleted rows
    int current_ = -1;
    bool eof_ = false;
    TState state_ = TState::Inactive;
};

}  // namespace vex
