/*
 * Holds the rows of a provider on the client, each with its plain values and one nested dataset
 * per nested field, and records every edit on the row itself. The row records its originals, its
 * inserted or deleted state, the fields set on an insert, and an order stamp from a clock shared
 * by every dataset. AppendData checks a packet, describes the fields once, and turns packet rows
 * into rows through MakeRow. Set, Insert and Delete mark rows; Changes gathers ChangeOf for each
 * row and sorts by stamp. Delta, Locate, MatchErrors and ReconcileLevel all index that same sorted
 * list, so an error's record number means the same row in each of them.
 */
#include "client/client_dataset.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <utility>

#include "packets/code_pages.h"
#include "common/ascii.h"
#include "common/error.h"
#include "packets/packet_variant.h"

namespace orvala::client {
namespace {

// One clock for every dataset, nested ones included, so that the changes
// of a master and of its details can be put in the order they were made.
uint64_t NextChange() {
  // Pre-increment makes the first stamp 1, which keeps 0 free to mean "no change" in changed_at
  // and EarliestChange.
  static std::atomic<uint64_t> clock{0};
  return ++clock;
}

// Widens any of the three integer kinds to int64, then range-checks against To; for example, int64
// 1<<40 into int32 exceeds 2147483647, so the result is nullopt and Set throws.
template <typename To>
std::optional<To> IntegerAs(const Value& v) {
  int64_t n;
  if (const auto* s = std::get_if<int16_t>(&v)) {
    n = *s;
  } else if (const auto* i = std::get_if<int32_t>(&v)) {
    n = *i;
  } else if (const auto* l = std::get_if<int64_t>(&v)) {
    n = *l;
  } else {
    return std::nullopt;
  }
  if (n < std::numeric_limits<To>::min() || n > std::numeric_limits<To>::max()) return std::nullopt;
  return static_cast<To>(n);
}

// The value in the kind that a field of `type` holds, or nullopt.
std::optional<Value> ConvertTo(FieldType type, const Value& v) {
  // Null fits every field type, which is what lets SetNull work on any plain field.
  if (IsNull(v)) return v;
  switch (type) {
    // A field of unknown type takes the value unchanged.
    case FieldType::Unknown: return v;
    case FieldType::SmallInt:
      if (auto n = IntegerAs<int16_t>(v)) return Value{*n};
      return std::nullopt;
    case FieldType::Integer:
      if (auto n = IntegerAs<int32_t>(v)) return Value{*n};
      return std::nullopt;
    case FieldType::BigInt:
      if (auto n = IntegerAs<int64_t>(v)) return Value{*n};
      return std::nullopt;
    case FieldType::Double:
      if (std::holds_alternative<double>(v)) return v;
      if (auto n = IntegerAs<int64_t>(v)) return Value{static_cast<double>(*n)};
      return std::nullopt;
    case FieldType::Timestamp:
      return std::holds_alternative<Timestamp>(v) ? std::optional<Value>(v) : std::nullopt;
    case FieldType::String:
    case FieldType::Memo:
    case FieldType::Blob:
      return std::holds_alternative<std::string>(v) ? std::optional<Value>(v) : std::nullopt;
    case FieldType::Boolean:
      return std::holds_alternative<bool>(v) ? std::optional<Value>(v) : std::nullopt;
  }
  // Reached only for a type value outside the listed enumerators.
  return std::nullopt;
}

}  // namespace

// Maps each field index to its position among the plain or the nested fields, with SIZE_MAX for
// the other kind; for fields ID, V, D (nested), N this gives plain 0,1,MAX,2 and nested
// MAX,MAX,0,MAX.
void ClientDataset::Describe(std::vector<packets::Field> fields, std::string code_page) {
  fields_ = std::move(fields);
  code_page_ = std::move(code_page);
  described_ = true;
  plain_of_field_.clear();
  nested_of_field_.clear();
  size_t plain = 0, nested = 0;
  for (const packets::Field& f : fields_) {
    plain_of_field_.push_back(f.is_nested() ? SIZE_MAX : plain++);
    nested_of_field_.push_back(f.is_nested() ? nested++ : SIZE_MAX);
  }
}

void ClientDataset::AppendData(packets::DataPacket&& packet) {
  // Every check runs before anything is stored, so a packet that throws leaves rows and
  // description as they were.
  if (!described_) {
    if (!packet.has_metadata) throw Error("The first data packet carries no field descriptions");
  } else if (packet.has_metadata && packet.fields != fields_) {
    throw Error("A later data packet describes other fields");
  }
  // Before Describe has run, the counts come from the packet's own fields.
  const size_t plain = packets::PlainFieldCount(described_ ? fields_ : packet.fields);
  const size_t nested = packets::NestedFieldCount(described_ ? fields_ : packet.fields);
  for (const packets::Row& r : packet.rows) {
    if (r.values.size() != plain || r.details.size() != nested) {
      throw Error("A data packet row does not fit its fields");
    }
  }
  // Describing only after every row has passed keeps a rejected first packet from leaving the
  // dataset described.
  if (!described_) Describe(std::move(packet.fields), std::move(packet.code_page));
  // Grown by doubling, not to the exact size: a packet read in many
  // batches would otherwise move every row at each one.
  const size_t needed = rows_.size() + packet.rows.size();
  if (needed > rows_.capacity()) rows_.reserve(std::max(needed, 2 * rows_.capacity()));
  // MakeRow reads fields_ and code_page_, so it must follow Describe.
  for (packets::Row& r : packet.rows) rows_.push_back(MakeRow(std::move(r)));
}

void ClientDataset::AppendData(const packets::DataPacket& packet) {
  // Copies the packet, then moves the copy into the rvalue overload.
  AppendData(packets::DataPacket(packet));
}

void ClientDataset::AppendData(const Variant& packet) {
  if (packet.is_empty_or_null()) return;
  AppendData(packets::DataPacketFromVariant(packet));
}

// Trims rows appended since the mark and drops the description if the mark was taken before one
// existed; edits to the remaining rows are not undone.
void ClientDataset::RollBack(const Mark& mark) {
  if (mark.rows < rows_.size()) {
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(mark.rows), rows_.end());
  }
  // Clamps the cursor so it lands on eof rather than past the trimmed end.
  position_ = std::min(position_, rows_.size());
  if (!mark.described && described_) {
    // A default-constructed dataset supplies the default code page without repeating it here.
    const ClientDataset undescribed;
    fields_.clear();
    plain_of_field_.clear();
    nested_of_field_.clear();
    code_page_ = undescribed.code_page_;
    described_ = false;
  }
}

// Plain values start default-constructed; nested fields get empty, described details in field
// order, matching nested_of_field_.
ClientDataset::Row ClientDataset::EmptyRow() const {
  Row row;
  row.values.resize(packets::PlainFieldCount(fields_));
  for (const packets::Field& f : fields_) {
    if (!f.is_nested()) continue;
    ClientDataset detail;
    detail.Describe(f.children, code_page_);
    row.details.push_back(std::move(detail));
  }
  return row;
}

ClientDataset::Row ClientDataset::MakeRow(packets::Row&& packet_row) const {
  Row row;
  row.values = std::move(packet_row.values);
  // AppendData has already checked that details has one entry per nested field, so an empty list
  // means the dataset has no nested fields.
  if (packet_row.details.empty()) return row;
  // k walks the packet's detail lists in the same order as the nested fields.
  size_t k = 0;
  for (const packets::Field& f : fields_) {
    if (!f.is_nested()) continue;
    ClientDataset& detail = row.details.emplace_back();
    detail.Describe(f.children, code_page_);
    packets::DataPacket rows;
    rows.code_page = code_page_;
    rows.has_metadata = false;
    rows.rows = std::move(packet_row.details[k++]);
    // The detail rows go through AppendData of an already described detail, so each detail row is
    // checked against the nested field's children.
    detail.AppendData(std::move(rows));
  }
  return row;
}

// Linear, case-insensitive search; with duplicate names the first one wins.
std::optional<size_t> ClientDataset::FieldIndex(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (EqualsIgnoreCase(fields_[i].name, name)) return i;
  }
  return std::nullopt;
}

size_t ClientDataset::PlainIndex(std::string_view field) const {
  const std::optional<size_t> i = FieldIndex(field);
  // Nested fields are refused here, so Get and Set only ever reach plain values.
  if (!i || fields_[*i].is_nested()) throw Error("Field '" + std::string(field) + "' not found");
  return plain_of_field_[*i];
}

void ClientDataset::MoveTo(size_t position) { position_ = std::min(position, rows_.size()); }

ClientDataset::Row& ClientDataset::Current() {
  if (eof()) throw Error("The dataset has no current row");
  return rows_[position_];
}

const ClientDataset::Row& ClientDataset::Current() const {
  if (eof()) throw Error("The dataset has no current row");
  return rows_[position_];
}

const Value& ClientDataset::Get(std::string_view field) const {
  const size_t i = PlainIndex(field);
  return Current().values[i];
}

std::u16string ClientDataset::GetText(std::string_view field) const {
  const Value& v = Get(field);
  // Null is tested before the kind, so a null field of any type reads as empty text.
  if (orvala::IsNull(v)) return u"";
  const auto* bytes = std::get_if<std::string>(&v);
  if (!bytes) throw Error("Field '" + std::string(field) + "' does not hold text");
  return packets::CodePageNamed(code_page_)->Decode(*bytes);
}

void ClientDataset::Touch(Row& row) {
  // Only the first change stamps the row, so later edits keep its earlier place in the delta.
  if (row.changed_at == 0) row.changed_at = NextChange();
}

void ClientDataset::Set(std::string_view field, Value value) {
  const size_t i = PlainIndex(field);
  // PlainIndex has already proved the name exists, so this lookup cannot be empty.
  const packets::Field& f = fields_[*FieldIndex(field)];
  std::optional<Value> converted = ConvertTo(f.type, value);
  if (!converted) {
    throw Error("Field '" + f.name + "' of type " + FieldTypeName(f.type) +
                " cannot hold a value of type " + FieldTypeName(TypeOfValue(value)));
  }
  Row& row = Current();
  // Originals are saved only on the first edit of a fetched row; setting V from 'a' to 'z' and
  // back leaves saved equal to values, so KindOf reports Unmodified.
  if (!row.inserted && !row.saved) row.saved = row.values;
  row.values[i] = std::move(*converted);
  // A field of an inserted row counts as set even when it is set to null, so the insert delta
  // carries it.
  if (row.inserted) row.assigned[i] = true;
  Touch(row);
}

void ClientDataset::SetText(std::string_view field, std::u16string_view text) {
  // The text is encoded to code page bytes and then passes Set's conversion, so only string, memo
  // and blob fields accept it.
  Set(field, Value{packets::CodePageNamed(code_page_)->Encode(text)});
}

ClientDataset& ClientDataset::Detail(std::string_view nested_field) {
  // Reuses the const lookup; the reference points into this dataset's current row.
  return const_cast<ClientDataset&>(std::as_const(*this).Detail(nested_field));
}

const ClientDataset& ClientDataset::Detail(std::string_view nested_field) const {
  const std::optional<size_t> i = FieldIndex(nested_field);
  if (!i || !fields_[*i].is_nested()) {
    throw Error("Nested field '" + std::string(nested_field) + "' not found");
  }
  return Current().details[nested_of_field_[*i]];
}

void ClientDataset::Insert() {
  if (!described_) throw Error("The dataset has no field descriptions");
  Row row = EmptyRow();
  row.inserted = true;
  // All false, so a new row's delta carries no fields until Set assigns them.
  row.assigned.assign(row.values.size(), false);
  Touch(row);
  rows_.push_back(std::move(row));
  position_ = rows_.size() - 1;
}

void ClientDataset::Delete() {
  Row& row = Current();
  // An inserted row disappears without trace, so inserting and then deleting a row leaves no
  // change. A fetched row moves to deleted_ with a fresh stamp, which replaces any stamp from
  // earlier edits.
  if (!row.inserted) {
    row.deleted = true;
    row.changed_at = NextChange();  // a delete applies where it was made
    deleted_.push_back(std::move(row));
  }
  // After the erase, position_ names the following row, or eof if the last row was deleted.
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(position_));
}

packets::UpdateKind ClientDataset::KindOf(const Row& row) {
  if (row.deleted) return packets::UpdateKind::Delete;
  if (row.inserted) return packets::UpdateKind::Insert;
  // Modify needs saved originals that differ; values put back as they were count as Unmodified.
  return row.saved && row.values != *row.saved ? packets::UpdateKind::Modify
                                               : packets::UpdateKind::Unmodified;
}

packets::UpdateKind ClientDataset::row_kind() const { return KindOf(Current()); }

const std::optional<std::string>& ClientDataset::row_error() const { return Current().error; }

// Rebuilds the change list and returns its smallest stamp.
uint64_t ClientDataset::EarliestChange() const {
  uint64_t earliest = 0;
  for (const Change& c : Changes()) {
    if (earliest == 0 || c.order < earliest) earliest = c.order;
  }
  return earliest;
}

// Detail changes are collected first, because an unmodified master row still belongs in the delta
// when any of its details changed.
std::optional<ClientDataset::Change> ClientDataset::ChangeOf(const Row& row, bool deleted,
                                                              size_t index) const {
  packets::DeltaRow d;
  d.kind = KindOf(row);
  uint64_t detail_order = 0;
  bool details_changed = false;
  for (const ClientDataset& detail : row.details) {
    std::vector<packets::DeltaRow> rows;
    for (Change& c : detail.Changes()) rows.push_back(std::move(c.delta));
    if (!rows.empty()) {
      details_changed = true;
      const uint64_t earliest = detail.EarliestChange();
      if (detail_order == 0 || earliest < detail_order) detail_order = earliest;
    }
    d.details.push_back(std::move(rows));
  }
  if (d.kind == packets::UpdateKind::Unmodified && !details_changed) return std::nullopt;
  // Without this, a changed master with unchanged details would carry one empty list per nested
  // field.
  if (!details_changed) d.details.clear();

  const size_t width = row.values.size();
  switch (d.kind) {
    case packets::UpdateKind::Modify:
      // Old values are the full originals; new values are filled only where a field differs, so
      // setting N from 20 to null gives {nullopt, nullopt, null}.
      d.old_values = *row.saved;
      d.new_values.resize(width);
      for (size_t i = 0; i < width; ++i) {
        if (row.values[i] != (*row.saved)[i]) d.new_values[i] = row.values[i];
      }
      break;
    case packets::UpdateKind::Unmodified:
      // Unmodified masters carry their values as old values and all-nullopt new values, serving
      // only as parents.
      d.old_values = Original(row);
      d.new_values.resize(width);
      break;
    case packets::UpdateKind::Insert:
      d.new_values.resize(width);
      for (size_t i = 0; i < width; ++i) {
        if (row.assigned[i]) d.new_values[i] = row.values[i];
      }
      break;
    case packets::UpdateKind::Delete:
      d.old_values = Original(row);
      break;
  }
  const uint64_t order =
      d.kind == packets::UpdateKind::Unmodified ? detail_order : row.changed_at;
  return Change{order, deleted, index, std::move(d)};
}

std::vector<ClientDataset::Change> ClientDataset::Changes() const {
  std::vector<Change> changes;
  // Stable sorting keeps visible rows ahead of deleted ones on equal stamps. For example, a delete
  // stamped 1, an insert stamped 2 and an edit stamped 3 come out in that order.
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (auto c = ChangeOf(rows_[i], false, i)) changes.push_back(std::move(*c));
  }
  for (size_t i = 0; i < deleted_.size(); ++i) {
    if (auto c = ChangeOf(deleted_[i], true, i)) changes.push_back(std::move(*c));
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.order < b.order; });
  return changes;
}

bool ClientDataset::has_changes() const {
  if (!deleted_.empty()) return true;
  for (const Row& row : rows_) {
    if (KindOf(row) != packets::UpdateKind::Unmodified) return true;
    for (const ClientDataset& detail : row.details) {
      if (detail.has_changes()) return true;
    }
  }
  return false;
}

packets::DeltaPacket ClientDataset::Delta() const {
  packets::DeltaPacket delta;
  delta.code_page = code_page_;
  delta.fields = fields_;
  // The delta's rows keep the sorted order, so an error packet's record N is the Nth change.
  for (Change& c : Changes()) delta.rows.push_back(std::move(c.delta));
  return delta;
}

std::pair<const ClientDataset*, ClientDataset::Change> ClientDataset::Locate(
    const packets::ErrorRow& error) const {
  // Record numbers are 1-based indexes into the change list of the dataset reached so far.
  auto change = [](const ClientDataset& ds, int32_t record) {
    std::vector<Change> changes = ds.Changes();
    if (record < 1 || static_cast<size_t>(record) > changes.size()) {
      throw Error("The error packet names record " + std::to_string(record) +
                  ", which the delta does not hold");
    }
    return std::move(changes[static_cast<size_t>(record) - 1]);
  };
  const ClientDataset* ds = this;
  for (const packets::ErrorStep& step : error.path) {
    const Change c = change(*ds, step.record_number);
    // c.index refers to deleted_ or rows_, depending on c.deleted.
    const Row& row = c.deleted ? ds->deleted_[c.index] : ds->rows_[c.index];
    const std::optional<size_t> field = ds->FieldIndex(step.nested_field);
    if (!field || !ds->fields_[*field].is_nested()) {
      throw Error("The error packet names the nested field " + step.nested_field +
                  ", which the delta does not hold");
    }
    // Steps down into the detail that belongs to that row's nested field.
    ds = &row.details[ds->nested_of_field_[*field]];
  }
  return {ds, change(*ds, error.record_number)};
}

std::vector<RowError> ClientDataset::MatchErrors(const packets::ErrorPacket& errors) const {
  std::vector<RowError> matched;
  for (const packets::ErrorRow& e : errors.rows) {
    const auto [ds, c] = Locate(e);
    const Row& row = c.deleted ? ds->deleted_[c.index] : ds->rows_[c.index];
    RowError r;
    r.error = e;
    r.kind = c.delta.kind;
    // Only visible rows have a position; their index is their place in rows_.
    if (!c.deleted) r.position = c.index;
    // Inserted rows have no originals, so old_values stays empty for them.
    if (!row.inserted) r.old_values = Original(row);
    r.values = row.values;
    matched.push_back(std::move(r));
  }
  return matched;
}

void ClientDataset::MergeOwnValues(Row& row) {
  row.saved.reset();
  row.inserted = false;
  row.assigned.clear();
  // Resetting the stamp lets the next edit take a fresh place in a later delta.
  row.changed_at = 0;
  row.error.reset();
}

void ClientDataset::MergeRow(Row& row) {
  MergeOwnValues(row);
  for (ClientDataset& detail : row.details) detail.MergeChangeLog();
}

void ClientDataset::Reconcile(const packets::ErrorPacket& errors) {
  // The result is discarded; the call exists for its throw, which comes before any row is touched.
  MatchErrors(errors);  // a packet that does not fit the delta changes nothing
  std::vector<const packets::ErrorRow*> all;
  for (const packets::ErrorRow& e : errors.rows) all.push_back(&e);
  // The flag passed down decides whether rows that did not fail are merged at every level.
  ReconcileLevel(all, 0, !packets::KeptNothing(errors));
}

void ClientDataset::ReconcileLevel(const std::vector<const packets::ErrorRow*>& errors,
                                   size_t depth, bool committed) {
  // The change list is taken once, before any row is altered, so the indexes match the delta that
  // was sent.
  const std::vector<Change> changes = Changes();
  std::map<size_t, std::string> failed;                      // change index: message
  std::map<size_t, std::vector<const packets::ErrorRow*>> below;  // change index: its details' errors
  for (const packets::ErrorRow* e : errors) {
    if (e->path.size() == depth) {
      // Errors whose path ends at this depth belong to this level; their record numbers are
      // 1-based.
      failed[static_cast<size_t>(e->record_number) - 1] = e->message;
    } else {
      // Deeper errors are grouped by the record their path names at this depth, to be handed to
      // that row's details.
      below[static_cast<size_t>(e->path[depth].record_number) - 1].push_back(e);
    }
  }
  std::vector<bool> drop_deleted(deleted_.size(), false);
  for (size_t k = 0; k < changes.size(); ++k) {
    const Change& c = changes[k];
    Row& row = c.deleted ? deleted_[c.index] : rows_[c.index];
    // Each detail row stands or falls by its own errors, whatever its
    // master row's fate.
    const auto deeper = below.find(k);
    // Every nested field of each changed row is visited, even without errors, so its details are
    // merged and their old messages cleared.
    for (size_t f = 0; f < fields_.size(); ++f) {
      if (!fields_[f].is_nested()) continue;
      std::vector<const packets::ErrorRow*> mine;
      if (deeper != below.end()) {
        for (const packets::ErrorRow* e : deeper->second) {
          if (FieldIndex(e->path[depth].nested_field) == f) mine.push_back(e);
        }
      }
      row.details[nested_of_field_[f]].ReconcileLevel(mine, depth + 1, committed);
    }
    if (const auto it = failed.find(k); it != failed.end()) {
      row.error = it->second;
      // A failed row keeps its changes and gets the message; its details have already been settled
      // above.
      continue;
    }
    row.error.reset();
    // Without a commit, messages are cleared on good rows but nothing is merged.
    if (!committed) continue;
    if (c.deleted) {
      // Deleted rows are only flagged here, because removing them now would shift indexes that
      // later changes refer to.
      drop_deleted[c.index] = true;
    } else {
      // MergeOwnValues is used rather than MergeRow, because the details were reconciled by the
      // recursion above.
      MergeOwnValues(row);
    }
  }
  std::vector<Row> kept;
  for (size_t i = 0; i < deleted_.size(); ++i) {
    if (!drop_deleted[i]) kept.push_back(std::move(deleted_[i]));
  }
  // Deleted rows that failed, or whose call did not commit, stay for the next delta.
  deleted_ = std::move(kept);
}

void ClientDataset::MergeChangeLog() {
  // Accepting everything drops deleted rows outright and clears each visible row's state,
  // recursing into its details.
  deleted_.clear();
  for (Row& row : rows_) MergeRow(row);
}

}  // namespace orvala::client
