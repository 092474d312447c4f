/*
 * Builds, for one row of a delta, the parameterised statement that writes it or finds it again: an
 * update, insert or delete, or a select for an unmodified row. BuildUpdateStatement first sorts
 * the fields into SET columns and WHERE columns. It then writes the text line by line with CRLF
 * ends. Each bound value goes to the statement through out.Add in the same order as its "?"
 * marker, so markers and values line up. BuildRowSelect is the select case alone.
 */
#include "providers/update_sql.h"

#include "common/error.h"
#include "providers/sql_names.h"

namespace orvala::providers {
namespace {

constexpr const char* kCrLf = "\r\n";
constexpr int kLargestComparedSize = 8192;

bool IsPlainData(const packets::Field& f) {
  return !f.is_nested() && !f.server_calc && !(f.prov_flags & packets::kHidden);
}

// Large values and BLOBs cannot be compared in a WHERE clause.
bool Comparable(const packets::Field& f) {
  return f.type != FieldType::Memo && f.type != FieldType::Blob && f.size < kLargestComparedSize;
}

}  // namespace

UpdateStatement BuildUpdateStatement(packets::UpdateKind kind,
                                     const std::vector<packets::Field>& fields,
                                     const packets::DeltaRow& row, const std::string& quoted_table,
                                     const std::string& quote) {
  UpdateStatement out;
  struct Column {
    std::string name;
    size_t value_index;
    const packets::Field* field;
  };
  std::vector<Column> set, where;
  set.reserve(fields.size());
  where.reserve(fields.size());
  // Counts every non-nested field, hidden and server-calculated ones included, because a row's
  // values are indexed that way. For example, fields A, nested N, calculated C, B give A index 0,
  // C index 1 (skipped as data) and B index 2.
  size_t plain = 0;
  for (const packets::Field& f : fields) {
    if (f.is_nested()) continue;
    const size_t index = plain++;
    if (!IsPlainData(f)) continue;
    const std::string column = ColumnName(f.name, f.origin);
    // A field only goes into SET when the row carries a new value for it, so an update leaves the
    // other columns alone and an insert leaves them out of its column list.
    if ((f.prov_flags & packets::kInUpdate) && index < row.new_values.size() &&
        row.new_values[index].has_value()) {
      set.push_back({column, index, &f});
    }
    // WHERE columns are matched against the row's old values, so a row changed on the server since
    // it was read is not found.
    if ((f.prov_flags & packets::kInWhere) && Comparable(f)) where.push_back({column, index, &f});
  }

  // Written straight into the statement's text, line by line: the
  // resolver builds one statement per row of a delta.
  std::string& sql = out.sql;
  sql.reserve(64 + quoted_table.size() + 40 * (set.size() + where.size()));
  auto end_line = [&] { sql += kCrLf; };
  auto add_quoted = [&](const std::string& column) { sql += QuoteIdentifier(column, quote); };
  auto add_where = [&] {
    // Raised when no field is both flagged for WHERE and comparable, for example when every key is
    // a memo, a BLOB or of 8192 bytes or more.
    if (where.empty()) throw Error("Unable to find record.  No key specified");
    sql += "where";
    end_line();
    for (size_t i = 0; i < where.size(); ++i) {
      const Column& c = where[i];
      // An index past old_values reads as a default Value.
      const Value& old = c.value_index < row.old_values.size() ? row.old_values[c.value_index]
                                                               : Value{};
      sql += ' ';
      add_quoted(c.name);
      if (IsNull(old)) {
        // A null old value is written as "is null" and binds nothing, because "= ?" bound to NULL
        // matches no row in SQL.
        sql += " is null";
      } else {
        sql += " = ?";
        out.Add(old, *c.field);
      }
      if (i + 1 < where.size()) sql += " and";
      end_line();
    }
  };

  switch (kind) {
    case packets::UpdateKind::Modify:
      sql += "update " + quoted_table + "  set";
      end_line();
      for (size_t i = 0; i < set.size(); ++i) {
        sql += ' ';
        add_quoted(set[i].name);
        sql += i + 1 < set.size() ? " = ?," : " = ?";
        end_line();
        // The dereference holds because set only takes indices whose new value is present.
        out.Add(*row.new_values[set[i].value_index], *set[i].field);
      }
      add_where();
      break;
    case packets::UpdateKind::Insert: {
      sql += "insert into " + quoted_table;
      end_line();
      sql += "  (";
      for (size_t i = 0; i < set.size(); ++i) {
        add_quoted(set[i].name);
        sql += i + 1 < set.size() ? ", " : ")";
        // Values are added in column order, the same order as the "?" list written below.
        out.Add(*row.new_values[set[i].value_index], *set[i].field);
      }
      end_line();
      sql += "values";
      end_line();
      sql += "  (";
      for (size_t i = 0; i < set.size(); ++i) sql += i + 1 < set.size() ? "?, " : "?)";
      end_line();
      break;
    }
    case packets::UpdateKind::Delete:
      sql += "delete from " + quoted_table + " ";
      end_line();
      add_where();
      break;
    case packets::UpdateKind::Unmodified:
      // A row carried for its details is found again, never written.
      sql += "select * from " + quoted_table + " ";
      end_line();
      add_where();
      break;
  }
  return out;
}

UpdateStatement BuildRowSelect(const std::vector<packets::Field>& fields,
                               const packets::DeltaRow& row, const std::string& quoted_table,
                               const std::string& quote) {
  return BuildUpdateStatement(packets::UpdateKind::Unmodified, fields, row, quoted_table, quote);
}

}  // namespace orvala::providers
