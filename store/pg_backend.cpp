#include "store/pg_backend.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/text.h"
#include "store/data_source_registry.h"
#include "store/database.h"
#include "store/pg_sql_texts.h"
#include "store/schema_upgrade.h"

namespace weavil::pg {
namespace {

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The Jet functions the statements call, by the names they have on the server: several
// (Format, Left, Second...) are PostgreSQL's own or its keywords under their Jet names.
const char* ServerFunctionName(std::string_view name) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"cdate", "jet_cdate"}, {"cdbl", "jet_cdbl"},     {"format", "jet_format"}, {"datediff", "jet_datediff"},
      {"str", "jet_str"},     {"len", "jet_len"},       {"left", "jet_left"},     {"jetleft", "jet_left"},
      {"space", "jet_space"}, {"hour", "jet_hour"},     {"minute", "jet_minute"}, {"second", "jet_second"},
      {"hex", "jet_hex"}};
  for (const auto& [jet, server] : kNames)
    if (EqualsNoCase(name, jet)) return server;
  return nullptr;
}

// Names in brackets that are keywords of the server's: they keep their spelling in quotes.
bool IsServerKeyword(std::string_view name) {
  static const char* const kKeywords[] = {"group", "order", "user", "select", "from", "where", "table", "limit",
                                          "offset", "desc", "asc", "default", "check", "end", "all", "to"};
  for (const char* keyword : kKeywords)
    if (EqualsNoCase(name, keyword)) return true;
  return false;
}

size_t SkipBlanks(std::string_view sql, size_t i) {
  while (i < sql.size() && IsBlank(sql[i])) ++i;
  return i;
}

// Whether word (any case) stands at sql[i] as a word of its own.
bool WordAt(std::string_view sql, size_t i, std::string_view word) {
  return (i == 0 || !IsIdentifierChar(sql[i - 1])) && StartsWithNoCase(sql.substr(i), word) &&
         (i + word.size() >= sql.size() || !IsIdentifierChar(sql[i + word.size()]));
}

// Calls visit(i) for each character of sql outside its quoted texts and names ('...',
// "..."; a doubled quote inside is read as two). visit returns the index it has read up
// to (i, or further), or npos to stop.
template <class Visit>
void ForEachUnquoted(std::string_view sql, Visit&& visit) {
  char quote = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    i = visit(i);
    if (i == std::string_view::npos) return;
  }
}

// The rows of "INSERT INTO t (...) VALUES (...), (...)": the parenthesised groups at the
// top level after VALUES. -1 when the statement is not of that shape.
int CountInsertedRows(std::string_view sql) {
  size_t i = SkipBlanks(sql, 0);
  if (!StartsWithNoCase(sql.substr(i), "insert")) return -1;
  int depth = 0, rows = 0;
  bool afterValues = false, selects = false;
  ForEachUnquoted(sql, [&](size_t at) {
    char c = sql[at];
    if (c == '(') {
      if (depth == 0 && afterValues) ++rows;
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && WordAt(sql, at, "values")) {
      afterValues = true;
    } else if (depth == 0 && !afterValues && WordAt(sql, at, "select")) {
      selects = true;
      return std::string_view::npos;
    }
    return at;
  });
  return afterValues && !selects ? rows : -1;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// "ITEM COLLATE NOCASE" in a select list, GROUP BY or ORDER BY: SQLite compares the
// whole item's text with its ASCII letters folded, bytes in order otherwise; citext under
// "C" compares the same way (a collation of the server that ignores case orders
// punctuation as languages do). The item becomes "(ITEM)::citext COLLATE "C"", and a
// select-list item written as a GROUP BY item so changed is changed alike, as the
// server asks a grouped column to be the group's expression.
void RewriteNoCase(std::string& sql) {
  struct Item {
    size_t start, end;  // the item's text, before its COLLATE
    size_t collateEnd;  // after NOCASE
    bool grouped;
  };
  std::vector<Item> items;
  std::vector<std::pair<size_t, size_t>> selectItems;  // top level, between SELECT and FROM
  auto wordAt = [&](size_t i, std::string_view word) { return WordAt(sql, i, word); };
  const size_t kNone = std::string::npos;
  std::vector<size_t> itemStart(1, kNone);  // per depth: where the current list item began
  bool inSelect = false, inGroup = false;
  ForEachUnquoted(sql, [&](size_t i) {
    char c = sql[i];
    size_t depth = itemStart.size() - 1;
    if (c == '(') {
      itemStart.push_back(i + 1);
    } else if (c == ')') {
      if (depth > 0) itemStart.pop_back();
    } else if (c == ',') {
      if (depth == 0 && inSelect && itemStart[0] != kNone) selectItems.push_back({itemStart[0], i});
      itemStart[depth] = i + 1;
    } else if (wordAt(i, "select") || wordAt(i, "distinct")) {
      itemStart[depth] = i + (c == 's' || c == 'S' ? 6 : 8);
      if (depth == 0) inSelect = true, selectItems.clear();
    } else if (wordAt(i, "by")) {
      itemStart[depth] = i + 2;
    } else if (depth == 0 && wordAt(i, "group")) {
      inGroup = true;
    } else if (depth == 0 && (wordAt(i, "order") || wordAt(i, "having") || wordAt(i, "limit"))) {
      inGroup = false;
      itemStart[0] = kNone;
    } else if (wordAt(i, "from") || wordAt(i, "where")) {
      if (depth == 0 && inSelect && itemStart[0] != kNone) selectItems.push_back({itemStart[0], i});
      if (depth == 0) inSelect = false;
      itemStart[depth] = kNone;
    } else if (wordAt(i, "collate")) {
      size_t name = SkipBlanks(sql, i + 7);
      if (name < sql.size() && wordAt(name, "nocase") && itemStart[depth] != kNone)
        items.push_back({itemStart[depth], i, name + 6, depth == 0 && inGroup});
    }
    return i;
  });
  if (items.empty()) return;
  // Written from the end, so that earlier positions hold.
  std::vector<std::pair<size_t, size_t>> mirrored;
  for (const Item& item : items) {
    if (!item.grouped) continue;
    std::string_view key = Trimmed(std::string_view(sql).substr(item.start, item.end - item.start));
    for (const auto& [start, end] : selectItems)
      if (Trimmed(std::string_view(sql).substr(start, end - start)) == key) mirrored.push_back({start, end});
  }
  struct Edit {
    size_t start, end;
    std::string text;
  };
  std::vector<Edit> edits;
  for (const Item& item : items)
    edits.push_back({item.start, item.collateEnd,
                     " (" + std::string(Trimmed(std::string_view(sql).substr(item.start, item.end - item.start))) +
                         ")::citext COLLATE \"C\""});
  for (const auto& [start, end] : mirrored)
    edits.push_back({start, end, " (" + std::string(Trimmed(std::string_view(sql).substr(start, end - start))) +
                                     ")::citext COLLATE \"C\" "});
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
  for (const Edit& edit : edits) sql.replace(edit.start, edit.end - edit.start, edit.text);
}

// The schema's citext columns (schema-postgresql.sql) whose names no text column shares,
// as the statements spell them: DNSLookUp's URL is a text column beside Referer's Url,
// IPRanges' Code beside Countries' Code.
bool IsNoCaseColumn(std::string_view name) {
  static const char* const kColumns[] = {"UriStem", "rURL", "CountryCode", "Url", "Keyphrase",
                                         "Word",    "Browser", "OS", "\"Group\""};
  for (const char* column : kColumns)
    if (name == column) return true;
  return false;
}

// "COLUMN IN ('a', 'B')" on a citext column: citext folds both sides of every comparison
// anew; the filters' lists over hundreds of thousands of requests fold each row once as
// "lower(COLUMN::text) IN ('a', 'b')", the same test (ASCII letters folded, under "C").
void RewriteNoCaseLists(std::string& sql) {
  std::string out;
  size_t copied = 0;
  ForEachUnquoted(sql, [&](size_t i) {
    if (!(i > 0 && IsBlank(sql[i - 1]) && WordAt(sql, i, "in"))) return i;
    // The column before: an identifier, perhaps qualified.
    size_t end = i;
    while (end > 0 && IsBlank(sql[end - 1])) --end;
    size_t start = end;
    while (start > 0 && (IsIdentifierChar(sql[start - 1]) || sql[start - 1] == '"')) --start;
    std::string_view column = std::string_view(sql).substr(start, end - start);
    size_t qualified = start;
    if (qualified > 0 && sql[qualified - 1] == '.') {
      --qualified;
      while (qualified > 0 && IsIdentifierChar(sql[qualified - 1])) --qualified;
    }
    if (start < copied || !IsNoCaseColumn(column)) return i;
    // The list: string literals only.
    size_t open = SkipBlanks(sql, i + 2);
    if (open >= sql.size() || sql[open] != '(') return i;
    std::string values;
    size_t at = SkipBlanks(sql, open + 1);
    bool literals = true;
    while (literals) {
      if (at >= sql.size() || sql[at] != '\'') {
        literals = false;
        break;
      }
      size_t close = at + 1;
      while (close < sql.size() && (sql[close] != '\'' || (close + 1 < sql.size() && sql[close + 1] == '\'')))
        close += sql[close] == '\'' ? 2 : 1;
      if (close >= sql.size()) {
        literals = false;
        break;
      }
      std::string literal = sql.substr(at, close - at + 1);
      for (char& l : literal)
        if (l >= 'A' && l <= 'Z') l = static_cast<char>(l - 'A' + 'a');
      values += values.empty() ? literal : ", " + literal;
      at = SkipBlanks(sql, close + 1);
      if (at < sql.size() && sql[at] == ',') {
        at = SkipBlanks(sql, at + 1);
        continue;
      }
      break;
    }
    if (!literals || at >= sql.size() || sql[at] != ')') return i;
    out.append(sql, copied, qualified - copied);
    out.append("lower(").append(sql, qualified, end - qualified).append("::text) IN (").append(values).append(")");
    copied = at + 1;
    return at;
  });
  if (copied == 0) return;
  out.append(sql, copied, std::string::npos);
  sql.swap(out);
}

// SQLite (as Jet did) gives a GROUP BY's rows in the order of the groups, and the
// statements rely on it; the server gives them in any order unless asked. A statement
// ending in a GROUP BY at its top level, without ORDER BY, HAVING or LIMIT after it,
// is ordered by the same expressions.
void AppendGroupOrder(std::string& sql) {
  size_t afterGroup = std::string::npos;
  int depth = 0;
  bool later = false;  // ORDER BY, HAVING or LIMIT after the GROUP BY
  auto wordAt = [&](size_t i, std::string_view word) { return WordAt(sql, i, word); };
  ForEachUnquoted(sql, [&](size_t i) {
    char c = sql[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && wordAt(i, "group")) {
      size_t by = SkipBlanks(sql, i + 5);
      if (by < sql.size() && wordAt(by, "by")) {
        afterGroup = by + 2;
        later = false;
      }
    } else if (depth == 0 && afterGroup != std::string::npos &&
               (wordAt(i, "order") || wordAt(i, "having") || wordAt(i, "limit") || wordAt(i, "union"))) {
      later = true;
    }
    return i;
  });
  if (afterGroup == std::string::npos || later) return;
  size_t end = sql.size();
  while (end > afterGroup && (IsBlank(sql[end - 1]) || sql[end - 1] == ';')) --end;
  std::string keys = sql.substr(afterGroup, end - afterGroup);
  sql.resize(end);
  sql.append(" ORDER BY").append(keys);
}

}  // namespace

namespace {

// The length of the valid UTF-8 sequence at text[i], or 0.
size_t ValidSequence(std::string_view text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + length > text.size() || c == 0xC0 || c == 0xC1 || c > 0xF4) return 0;
  if (c == 0) return 0;  // not a character a server's text can hold
  for (size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  unsigned char next = static_cast<unsigned char>(text[i + 1 < text.size() ? i + 1 : i]);
  if (c == 0xE0 && next < 0xA0) return 0;                  // overlong
  if (c == 0xED && next > 0x9F) return 0;                  // surrogates
  if (c == 0xF0 && next < 0x90) return 0;                  // overlong
  if (c == 0xF4 && next > 0x8F) return 0;                  // beyond U+10FFFF
  return length;
}

}  // namespace

namespace {

// The length of the longest valid beginning of text.
size_t ValidPrefix(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Eight ASCII bytes, none of them NUL, at a time.
    for (uint64_t word; i + 8 <= text.size(); i += 8) {
      word = word_bytes::Load(text.data() + i);
      if (word_bytes::AnyHigh(word) || word_bytes::AnyBelow(word, 1)) break;
    }
    if (i == text.size()) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c != 0 && c < 0x80) {
      ++i;
      continue;
    }
    size_t length = ValidSequence(text, i);
    if (length == 0) break;
    i += length;
  }
  return i;
}

}  // namespace

bool IsValidUtf8(std::string_view text) { return ValidPrefix(text) == text.size(); }

bool MakeValidUtf8(std::string& text) {
  size_t i = ValidPrefix(text);
  if (i == text.size()) return false;
  std::string fixed(text, 0, i);
  while (i < text.size()) {
    size_t length = ValidSequence(text, i);
    if (length > 0) {
      fixed.append(text, i, length);
      i += length;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i++]);
    if (c == 0) {
      fixed.append("\xEF\xBF\xBD");  // U+FFFD: a server's text holds no NUL
      continue;
    }
    fixed.push_back(static_cast<char>(0xC0 | (c >> 6)));
    fixed.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  text.swap(fixed);
  return true;
}

bool IsServerUri(std::string_view source) {
  return StartsWithNoCase(source, "postgresql://") || StartsWithNoCase(source, "postgres://");
}

std::string ShownUri(std::string_view uri) {
  // postgresql://user:secret@host/... -> postgresql://user@host/...
  size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return std::string(uri);
  size_t at = uri.find('@', scheme + 3);
  size_t slash = uri.find('/', scheme + 3);
  std::string shown(uri);
  if (at != std::string_view::npos && (slash == std::string_view::npos || at < slash)) {
    size_t colon = uri.find(':', scheme + 3);
    if (colon != std::string_view::npos && colon < at) shown = std::string(uri.substr(0, colon)) + std::string(uri.substr(at));
  }
  // A password given as a parameter goes too.
  size_t password = shown.find("password=");
  if (password != std::string::npos && password > 0 && (shown[password - 1] == '?' || shown[password - 1] == '&')) {
    size_t end = shown.find('&', password);
    shown.erase(password - 1, end == std::string::npos ? std::string::npos : end - password + 1);
    if (password - 1 < shown.size() && shown[password - 1] == '&') shown[password - 1] = '?';
  }
  return shown;
}

Translated Translate(std::string_view source) {
  Translated out;
  std::string jet = TranslateSql(source);  // "Delete * from", as on SQLite
  std::string_view sql = jet;
  size_t first = SkipBlanks(sql, 0);
  if (StartsWithNoCase(sql.substr(first), "pragma")) {
    out.nothing = true;
    return out;
  }
  out.insertedRows = CountInsertedRows(sql);
  std::string& text = out.sql;
  text.reserve(sql.size() + 32);
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      size_t end = sql.find(c, i + 1);
      while (end != std::string_view::npos && end + 1 < sql.size() && sql[end + 1] == c) end = sql.find(c, end + 2);
      if (end == std::string_view::npos) end = sql.size() - 1;
      text.append(sql.substr(i, end - i + 1));
      i = end;
      continue;
    }
    if (c == '[') {
      size_t end = sql.find(']', i + 1);
      if (end != std::string_view::npos) {
        std::string_view name = sql.substr(i + 1, end - i - 1);
        bool plain = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
        for (char n : name) plain = plain && (std::isalnum(static_cast<unsigned char>(n)) || n == '_');
        // A plain name folds as the schema's unquoted names do; a keyword, or a name of
        // other characters (['ResourceId']), is quoted as written.
        if (plain && !IsServerKeyword(name)) text.append(name);
        else text.append("\"").append(name).append("\"");
        i = end;
        continue;
      }
    }
    if (c == '?') {
      text.append("$").append(std::to_string(++out.parameters));
      continue;
    }
    // X'0A1B': a blob literal.
    if ((c == 'x' || c == 'X') && i + 1 < sql.size() && sql[i + 1] == '\'' && (i == 0 || !IsIdentifierChar(sql[i - 1]))) {
      size_t end = sql.find('\'', i + 2);
      if (end != std::string_view::npos) {
        text.append("'\\x").append(sql.substr(i + 2, end - i - 2)).append("'::bytea");
        i = end;
        continue;
      }
    }
    if ((std::isalpha(static_cast<unsigned char>(c)) || c == '_') && (i == 0 || !IsIdentifierChar(sql[i - 1]))) {
      size_t end = i;
      while (end < sql.size() && IsIdentifierChar(sql[end])) ++end;
      std::string_view word = sql.substr(i, end - i);
      size_t next = SkipBlanks(sql, end);
      bool call = next < sql.size() && sql[next] == '(';
      // A column that is not a call, or a qualified name (a.Left), stays as written.
      bool qualified = i > 0 && sql[i - 1] == '.';
      if (call && !qualified) {
        if (const char* server = ServerFunctionName(word)) {
          text.append(server);
          i = end - 1;
          continue;
        }
        // SQLite's rowid numbers a table's rows; its largest is a row count hint.
        if (EqualsNoCase(word, "max") && StartsWithNoCase(sql.substr(next), "(rowid)")) {
          text.append("count(*)");
          i = next + 6;
          continue;
        }
      }
      text.append(word);
      i = end - 1;
      continue;
    }
    text.push_back(c);
  }
  RewriteNoCase(text);
  RewriteNoCaseLists(text);
  AppendGroupOrder(text);
  if (out.insertedRows >= 0) {
    // A duplicate of a unique value is not an error that ends the transaction: the
    // statement inserts what it can and the missing rows tell of the duplicate.
    size_t end = text.size();
    while (end > 0 && (IsBlank(text[end - 1]) || text[end - 1] == ';')) --end;
    text.resize(end);
    text.append(" ON CONFLICT DO NOTHING");
  }
  return out;
}

DbError ErrorOf(pg_conn* connection, const pg_result* result) {
  DbError error;
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string message = primary ? primary : (connection ? PQerrorMessage(connection) : "");
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  if (message.empty()) message = "the server did not answer";
  error.message = message;
  error.sqlState = state ? state : "";
  std::string_view s = error.sqlState;
  if (s == "23505") error.code = SQLITE_CONSTRAINT_UNIQUE;
  else if (s == "55P03" || s == "40P01" || s == "40001" || s == "57014") error.code = SQLITE_BUSY;
  else if (s.substr(0, 2) == "08" || s.empty()) error.code = SQLITE_IOERR;
  else if (s.substr(0, 2) == "23") error.code = SQLITE_CONSTRAINT;
  else error.code = SQLITE_ERROR;
  return error;
}

// The thread a connection sends its COPYs from, one at a time, in the order they were
// handed over. While a COPY is in flight or waiting only this thread touches the
// connection: every other use waits for all of them first.
struct Connection::CopySender {
  // COPYs handed over and not yet started. With none waiting, the server waited for the
  // import between its COPYs, while the next rows were still being made: 233 to 411 ms
  // of a million-line import, against 185 to 237 ms with two.
  static constexpr size_t kMostWaiting = 2;
  struct Copy {
    std::string sql, rows;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Copy> waiting;
  bool sending = false, stop = false;
  bool sent = false;  // a COPY went since the last wait (on the connection's own thread)
  bool failed = false;
  DbError failure;
  std::thread thread;

  bool Busy() const { return sending || !waiting.empty(); }

  void Serve(pg_conn* conn) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return !waiting.empty() || stop; });
      // Rows still waiting when the connection closes belong to a transaction that
      // never commits.
      if (stop) return;
      Copy copy = std::move(waiting.front());
      waiting.pop_front();
      sending = true;
      lock.unlock();
      changed.notify_all();
      DbError error;
      bool ok = Send(conn, copy, error);
      copy = Copy();
      lock.lock();
      if (!ok && !failed) {
        failed = true;
        failure = error;
      }
      sending = false;
      changed.notify_all();
    }
  }

  static bool Send(pg_conn* conn, const Copy& copy, DbError& error) {
    PGresult* started = PQexec(conn, copy.sql.c_str());
    bool ok = PQresultStatus(started) == PGRES_COPY_IN;
    if (!ok) error = ErrorOf(conn, started);
    PQclear(started);
    if (!ok) {
      // A COPY the server did not start still owes its answers.
      while (PGresult* rest = PQgetResult(conn)) PQclear(rest);
      return false;
    }
    ok = PQputCopyData(conn, copy.rows.data(), static_cast<int>(copy.rows.size())) == 1 &&
         PQputCopyEnd(conn, nullptr) == 1;
    if (!ok) error = ErrorOf(conn, nullptr);
    while (PGresult* done = PQgetResult(conn)) {
      if (PQresultStatus(done) != PGRES_COMMAND_OK && ok) {
        ok = false;
        error = ErrorOf(conn, done);
      }
      PQclear(done);
    }
    return ok;
  }
};

Connection::~Connection() {
  if (sender_) {
    {
      std::lock_guard<std::mutex> lock(sender_->mutex);
      sender_->stop = true;
    }
    sender_->changed.notify_all();
    sender_->thread.join();
  }
  if (heldRow_) PQfreemem(heldRow_);
  if (conn_) PQfinish(conn_);
}

bool Connection::StartRows(const void* reader, const std::string& copySql, DbError* error) {
  Settle();
  PGresult* started = PQexec(conn_, copySql.c_str());
  const bool ok = PQresultStatus(started) == PGRES_COPY_OUT;
  if (!ok && error) *error = ErrorOf(conn_, started);
  PQclear(started);
  if (!ok) {
    while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
    return false;
  }
  rowsReader_ = reader;
  if (cutReader_ == reader) cutReader_ = nullptr;
  return true;
}

int Connection::NextRow(const void* reader, char*& row, size_t& size, DbError* error) {
  if (heldRow_) PQfreemem(heldRow_);
  heldRow_ = nullptr;
  if (!reader || rowsReader_ != reader) {
    if (error && RowsCut(reader))
      *error = DbError{SQLITE_MISUSE, "the rows were cut off: another statement ran on the connection before their end"};
    return RowsCut(reader) ? -1 : 0;
  }
  char* buffer = nullptr;
  const int got = PQgetCopyData(conn_, &buffer, 0);
  if (got > 0) {
    heldRow_ = buffer;
    row = buffer;
    size = static_cast<size_t>(got);
    return 1;
  }
  // -1: the data ended, and the COPY's own result follows; -2: the connection failed.
  rowsReader_ = nullptr;
  PGresult* result = PQgetResult(conn_);
  const bool ok = got == -1 && PQresultStatus(result) == PGRES_COMMAND_OK;
  if (!ok && error) *error = ErrorOf(conn_, result);
  PQclear(result);
  while ((result = PQgetResult(conn_))) PQclear(result);
  return ok ? 0 : -1;
}

void Connection::EndRows(const void* reader) {
  if (!reader || rowsReader_ != reader) return;
  // COPY cannot be stopped from this side: the rest is read.
  if (heldRow_) PQfreemem(heldRow_);
  heldRow_ = nullptr;
  char* buffer = nullptr;
  while (PQgetCopyData(conn_, &buffer, 0) > 0) PQfreemem(buffer);
  while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
  rowsReader_ = nullptr;
}

void Connection::CutRows() {
  if (!rowsReader_) return;
  // Any other statement would drop the rest of them unseen; the reader is told instead.
  const void* reader = rowsReader_;
  EndRows(reader);
  cutReader_ = reader;
}

void Connection::SendCopy(std::string sql, std::string rows) {
  CutRows();
  // Statements sent without waiting are answered first; COPYs sent before may still be
  // on their way.
  if (pipeline_) Settle();
  if (!sender_) {
    sender_ = std::make_unique<CopySender>();
    CopySender* sender = sender_.get();
    pg_conn* conn = conn_;
    sender_->thread = std::thread([sender, conn] { sender->Serve(conn); });
  }
  sender_->sent = true;
  {
    std::unique_lock<std::mutex> lock(sender_->mutex);
    sender_->changed.wait(lock, [&] { return sender_->waiting.size() < CopySender::kMostWaiting; });
    sender_->waiting.push_back({std::move(sql), std::move(rows)});
  }
  sender_->changed.notify_all();
}

bool Connection::AwaitCopy() {
  if (!sender_ || !sender_->sent) return true;
  sender_->sent = false;
  std::optional<DbError> failure;
  {
    std::unique_lock<std::mutex> lock(sender_->mutex);
    sender_->changed.wait(lock, [&] { return !sender_->Busy(); });
    if (sender_->failed) {
      failure = sender_->failure;
      sender_->failed = false;
    }
  }
  changes = 0;
  if (failure && failureSink_) failureSink_(*failure);
  return !failure;
}

std::shared_ptr<Connection> Connection::Open(const std::string& uri, std::string& error) {
  std::shared_ptr<Connection> connection(new Connection());
  connection->uri_ = uri;
  // A server that takes the connection and then says nothing would hold the program
  // (and the window's start) for ever: unless the URI or PGCONNECT_TIMEOUT says how
  // long, a connection waits ten seconds.
  if (uri.find("connect_timeout=") == std::string::npos && !std::getenv("PGCONNECT_TIMEOUT")) {
    const char* const keys[] = {"dbname", "connect_timeout", nullptr};
    const char* const values[] = {uri.c_str(), "10", nullptr};
    connection->conn_ = PQconnectdbParams(keys, values, 1);
  } else {
    connection->conn_ = PQconnectdb(uri.c_str());
  }
  if (!connection->conn_ || PQstatus(connection->conn_) != CONNECTION_OK) {
    error = connection->conn_ ? PQerrorMessage(connection->conn_) : "out of memory";
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    return nullptr;
  }
  // Notices (an index that already exists, ...) are not the user's business.
  PQsetNoticeProcessor(connection->conn_, [](void*, const char*) {}, nullptr);
  DbError failure;
  if (!connection->Run("SET client_encoding = 'UTF8'; SET standard_conforming_strings = on; "
                       "SET DateStyle = 'ISO'; SET extra_float_digits = 1;",
                       &failure)) {
    error = failure.message;
    return nullptr;
  }
  return connection;
}

bool Connection::Run(const char* sql, DbError* error) {
  Settle();
  PGresult* result = PQexec(conn_, sql);
  ExecStatusType status = PQresultStatus(result);
  bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  if (!ok && error) *error = ErrorOf(conn_, result);
  PQclear(result);
  return ok;
}

bool Connection::CopyOut(const std::string& sql, const std::function<bool(std::string_view)>& data,
                         DbError* error) {
  const char reader = 0;
  if (!StartRows(&reader, sql, error)) return false;
  bool wanted = true;
  char* row = nullptr;
  size_t size = 0;
  int got = 0;
  while ((got = NextRow(&reader, row, size, error)) == 1)
    if (wanted) wanted = data(std::string_view(row, size));
  return got == 0;
}

bool Connection::SendDeferred(const std::string& name, int count, const char* const* values, int insertedRows) {
  CutRows();
  AwaitCopy();
  // Answers of INSERTs are a few dozen bytes: a few thousand fit the socket's buffer,
  // so the server never waits for this side to read while it is still sending.
  constexpr size_t kMostDue = 2048;
  if (due_.size() >= kMostDue) Settle();
  if (!pipeline_) {
    if (PQenterPipelineMode(conn_) != 1) return false;
    pipeline_ = true;
  }
  if (PQsendQueryPrepared(conn_, name.c_str(), count, values, nullptr, nullptr, 0) != 1) {
    if (failureSink_) failureSink_(ErrorOf(conn_, nullptr));
    return false;
  }
  due_.push_back(insertedRows);
  return true;
}

void Connection::Settle() {
  CutRows();
  AwaitCopy();
  if (!pipeline_) return;
  bool failed = PQpipelineSync(conn_) != 1;
  // Each statement's answer, then a null between statements; the sync's answer last.
  // Two nulls in a row, or a connection gone, end the wait.
  bool afterNull = false;
  while (!failed) {
    PGresult* result = PQgetResult(conn_);
    if (!result) {
      if (afterNull || PQstatus(conn_) != CONNECTION_OK) failed = true;
      afterNull = true;
      if (!due_.empty()) due_.pop_front();
      continue;
    }
    afterNull = false;
    ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_PIPELINE_SYNC) {
      PQclear(result);
      break;
    }
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
      changes = std::atoll(PQcmdTuples(result));
      if (!due_.empty() && due_.front() > 0 && changes < due_.front() && failureSink_)
        failureSink_(DbError{SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: a row of the insert is there already", "23505"});
    } else if (status != PGRES_PIPELINE_ABORTED && failureSink_) {
      failureSink_(ErrorOf(conn_, result));
    }
    PQclear(result);
  }
  if (failed && failureSink_) failureSink_(ErrorOf(conn_, nullptr));
  due_.clear();
  PQexitPipelineMode(conn_);
  pipeline_ = false;
}

std::string Connection::NextStatementName() { return "weavil_" + std::to_string(++nextName_); }

void Connection::Forget(std::string name) { forgotten_.push_back(std::move(name)); }

void Connection::DropForgotten() {
  if (forgotten_.empty()) return;
  Settle();
  // Not inside a failed transaction: the server would refuse and end nothing.
  if (PQtransactionStatus(conn_) == PQTRANS_INERROR) return;
  std::string sql;
  for (const std::string& name : forgotten_) sql += "DEALLOCATE " + name + ";";
  forgotten_.clear();
  Run(sql.c_str(), nullptr);
}

namespace {

std::string Quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// One field of COPY's text format.
void AppendCopyField(std::string& out, const char* text, bool isNull) {
  if (isNull) {
    out += "\\N";
    return;
  }
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += *p;
    }
  }
}

// Copies the rows of sql, read from the SQLite template, into the server's table.
bool CopyRows(sqlite3* from, pg_conn* to, const char* sql, const char* copy, std::string& error) {
  sqlite3_stmt* read = nullptr;
  if (sqlite3_prepare_v2(from, sql, -1, &read, nullptr) != SQLITE_OK) {
    error = std::string("the template: ") + sqlite3_errmsg(from);
    return false;
  }
  PGresult* started = PQexec(to, copy);
  bool ok = PQresultStatus(started) == PGRES_COPY_IN;
  if (!ok) error = ErrorOf(to, started).message;
  PQclear(started);
  std::string block;
  int rc = SQLITE_DONE;
  while (ok && (rc = sqlite3_step(read)) == SQLITE_ROW) {
    int columns = sqlite3_column_count(read);
    for (int c = 0; c < columns; ++c) {
      if (c) block += '\t';
      const unsigned char* value = sqlite3_column_text(read, c);
      AppendCopyField(block, reinterpret_cast<const char*>(value), value == nullptr);
    }
    block += '\n';
    if (block.size() > (1 << 20)) {
      ok = PQputCopyData(to, block.data(), static_cast<int>(block.size())) == 1;
      block.clear();
    }
  }
  sqlite3_finalize(read);
  if (ok && !block.empty()) ok = PQputCopyData(to, block.data(), static_cast<int>(block.size())) == 1;
  if (rc != SQLITE_DONE && ok) {
    error = std::string("the template: ") + sqlite3_errmsg(from);
    PQputCopyEnd(to, "the template could not be read");
    ok = false;
  } else {
    PQputCopyEnd(to, ok ? nullptr : "copy failed");
  }
  PGresult* done;
  while ((done = PQgetResult(to)) != nullptr) {
    if (PQresultStatus(done) != PGRES_COMMAND_OK && ok) {
      ok = false;
      error = ErrorOf(to, done).message;
    }
    PQclear(done);
  }
  return ok;
}

bool CopyReferenceData(pg_conn* to, const std::string& templatePath, std::string& error) {
  sqlite3* from = nullptr;
  if (sqlite3_open_v2(templatePath.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    error = "the database template " + templatePath + ": " + (from ? sqlite3_errmsg(from) : "cannot be opened");
    sqlite3_close(from);
    return false;
  }
  bool ok = CopyRows(from, to, "SELECT StartIP, EndIP, Code, ValueBits FROM IPRanges ORDER BY rowid",
                     "COPY IPRanges (StartIP, EndIP, Code, ValueBits) FROM STDIN WITH (FREEZE)", error) &&
            CopyRows(from, to, "SELECT '\\x' || hex(StartIP), '\\x' || hex(EndIP), Code, ValueBits FROM IPRanges6 ORDER BY rowid",
                     "COPY IPRanges6 (StartIP, EndIP, Code, ValueBits) FROM STDIN WITH (FREEZE)", error) &&
            CopyRows(from, to, "SELECT Code, Name FROM Countries ORDER BY rowid",
                     "COPY Countries (Code, Name) FROM STDIN WITH (FREEZE)", error);
  sqlite3_close(from);
  return ok;
}

// One answer of a query without parameters; false when it failed or gave no row.
bool QueryValue(pg_conn* conn, const char* sql, std::string& value, std::string& error) {
  PGresult* result = PQexec(conn, sql);
  bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
  if (!ok) error = ErrorOf(conn, result).message;
  else if (PQntuples(result) > 0 && !PQgetisnull(result, 0, 0)) value = PQgetvalue(result, 0, 0);
  PQclear(result);
  return ok;
}

std::string FunctionsVersion() {
  return std::to_string(std::hash<std::string_view>()(ServerFunctionsSql()));
}

}  // namespace

namespace {
std::mutex g_templateMutex;
std::string g_template;
}  // namespace

void UseServerTemplate(std::string path) {
  std::lock_guard<std::mutex> lock(g_templateMutex);
  g_template = std::move(path);
}

std::string ServerTemplate() {
  std::lock_guard<std::mutex> lock(g_templateMutex);
  return g_template.empty() ? TemplateDatabasePath(ProgramDir()) : g_template;
}

bool EnsureServerSchema(Connection& connection, const std::string& templatePath, std::string& error) {
  static std::mutex mutex;
  static std::set<std::string> ready;
  std::lock_guard<std::mutex> lock(mutex);
  if (ready.count(connection.Uri())) return true;
  pg_conn* conn = connection.Handle();
  std::string state;
  const char* probe =
      "SELECT (to_regclass('weavilschema') IS NOT NULL)::int::text || (to_regclass('session') IS NOT NULL)::int::text";
  if (!QueryValue(conn, probe, state, error)) return false;
  if (state == "01") {
    error = "it is not a Weavil database (it has a Session table of its own)";
    return false;
  }
  std::string version;
  if (state == "11" && !QueryValue(conn, "SELECT FunctionsVersion FROM WeavilSchema", version, error)) return false;
  if (state == "11" && version == FunctionsVersion()) {
    ready.insert(connection.Uri());
    return true;
  }
  // Made, or brought up to date, by one program at a time: the others wait for it and
  // then find the work done.
  DbError failure;
  auto fail = [&](const std::string& why) {
    error = why.empty() ? failure.message : why;
    connection.Run("ROLLBACK", nullptr);
    return false;
  };
  if (!connection.Run("BEGIN; SELECT pg_advisory_xact_lock(8172635401)", &failure)) return fail("");
  if (!QueryValue(conn, probe, state, error)) return fail(error);
  if (state == "00") {
    if (!connection.Run(std::string(ServerSchemaSql()).c_str(), &failure)) return fail("the tables: " + failure.message);
    // The address ranges' indexes are built once their rows are in, by one process as
    // an import's are, rather than kept up to date row by row through the COPYs: a new
    // database was ready in 1.23 s instead of 1.30 s on average (six runs each). The
    // tables are new in this transaction, so their rows go in frozen, and the first
    // read need not mark each as seen (0.17-0.20 s instead of 0.18-0.25).
    const std::string rangeIndexes =
        " FROM pg_indexes WHERE schemaname = current_schema() AND tablename IN ('ipranges', 'ipranges6')";
    const std::string dropSql = "SELECT string_agg(format('DROP INDEX %I', indexname), '; ')" + rangeIndexes;
    const std::string createSql = "SELECT string_agg(indexdef, '; ')" + rangeIndexes;
    std::string drop, create;
    if (!QueryValue(conn, dropSql.c_str(), drop, error) || !QueryValue(conn, createSql.c_str(), create, error))
      return fail(error);
    if (!drop.empty() && !connection.Run(drop.c_str(), &failure)) return fail("the tables: " + failure.message);
    if (!CopyReferenceData(conn, templatePath, error)) return fail(error);
    create = "SET LOCAL max_parallel_maintenance_workers = 0; " + create;
    if (!connection.Run(create.c_str(), &failure)) return fail("the tables: " + failure.message);
  }
  if (!connection.Run(std::string(ServerFunctionsSql()).c_str(), &failure)) {
    // A team's role that only reads and writes the tables cannot replace the functions
    // another version of the program made: only their owner can.
    if (failure.sqlState == "42501") {
      connection.Run("ROLLBACK", nullptr);
      std::string owner, ignored;
      QueryValue(conn,
                 "SELECT pg_get_userbyid(p.proowner) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                 "WHERE n.nspname = current_schema() AND p.proname = 'jet_pad' LIMIT 1",
                 owner, ignored);
      return fail("its SQL functions are those of another version of Weavil, and this role may not replace them: "
                  "open it once with this version as " +
                  (owner.empty() ? std::string("their owner") : "their owner, " + owner));
    }
    return fail("the functions: " + failure.message);
  }
  std::string record = "UPDATE WeavilSchema SET FunctionsVersion = " + Quoted(FunctionsVersion());
  if (!connection.Run(record.c_str(), &failure) || !connection.Run("COMMIT", &failure)) return fail("");
  ready.insert(connection.Uri());
  return true;
}

}  // namespace weavil::pg
