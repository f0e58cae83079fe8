// The statement API on a PostgreSQL server: what callers written for SQLite rely on.
#include <gtest/gtest.h>

#include <cstring>

#include <optional>

#include "classify/country_lookup.h"
#include "store/batch_inserter.h"
#include "store/database.h"
#include "store/pg_backend.h"
#include "store/result.h"
#include "tests/support/pg_test_support.h"
#include "tests/support/test_support.h"

namespace weavil {
namespace {

using test::TestPgDatabase;

#define SKIP_WITHOUT_SERVER(db) \
  if ((db).Uri().empty()) GTEST_SKIP() << "no PostgreSQL server for the tests"

TEST(ServerStatement, OpensAnEmptyDatabaseAsAWeavilDatabaseWithItsReferenceData) {
  TestPgDatabase server;
  SKIP_WITHOUT_SERVER(server);
  DbSession session;
  ASSERT_EQ(session.OpenFile(server.Uri()), kResultOk) << session.LastError().message;
  EXPECT_TRUE(session.IsServer());
  Statement count;
  ASSERT_EQ(count.Execute(session, "SELECT count(*) FROM IPRanges;"), kResultOk) << count.Error().message;
  ASSERT_EQ(count.MoveNext(), kResultOk);
  EXPECT_GT(count.Get<int64_t>(1), 1000);
  ASSERT_EQ(count.Execute(session, "Select Name FROM Countries WHERE Code='de';"), kResultOk);
  ASSERT_EQ(count.MoveNext(), kResultOk);
  EXPECT_FALSE(count.Get<std::string>(1).empty());
  // The ranges' indexes, built after their rows, are there.
  ASSERT_EQ(count.Execute(session, "SELECT string_agg(indexname || ' ' || substring(indexdef from '\\(.*\\)'), "
                                   "'; ' ORDER BY indexname) FROM pg_indexes WHERE schemaname = current_schema() AND "
                                   "tablename IN ('ipranges', 'ipranges6');"),
            kResultOk)
      << count.Error().message;
  ASSERT_EQ(count.MoveNext(), kResultOk);
  EXPECT_EQ(count.Get<std::string>(1), "ipranges6startend (startip, endip); iprangesstartend (startip, endip)");
  // A second session finds it ready.
  DbSession second;
  ASSERT_EQ(second.OpenFile(server.Uri()), kResultOk);
}

// The ranges an import holds in memory, read through a server session (bytea bounds,
// citext codes), answer as those read from the file the server's were copied from.
TEST(ServerStatement, CountryRangesReadFromTheServerAnswerAsThoseOfTheFile) {
  TestPgDatabase server;
  SKIP_WITHOUT_SERVER(server);
  DbSession onServer;
  ASSERT_EQ(onServer.OpenFile(server.Uri()), kResultOk) << onServer.LastError().message;
  test::TempDir dir;
  test::CopyTemplateDatabase(dir.File("log.db"));
  DbSession onFile;
  ASSERT_EQ(onFile.OpenFile(dir.File("log.db")), kResultOk);
  CountryRanges fromServer, fromFile;
  ASSERT_TRUE(fromServer.Load(onServer));
  ASSERT_TRUE(fromFile.Load(onFile));
  EXPECT_GT(fromServer.Ipv6Count(), 100000u);
  EXPECT_EQ(fromServer.Ipv4Count(), fromFile.Ipv4Count());
  EXPECT_EQ(fromServer.Ipv6Count(), fromFile.Ipv6Count());
  for (const char* address : {"8.8.8.8", "193.0.6.139", "2001:41d0:8:f69::1", "2a00:1450:4001:80b::200e",
                              "::ffff:81.2.69.160", "2001:db8::1", "10.0.0.1"})
    EXPECT_EQ(fromServer.Lookup(address), fromFile.Lookup(address)) << address;
  EXPECT_EQ(fromServer.Lookup("2001:41d0:8:f69::1"), "FR");
}

TEST(ServerDialect, StatementsAreTranslatedOutsideTheirTexts) {
  pg::Translated t = pg::Translate(
      "Select Format(a.TimeEnter,'yyyy'), left(b.Url, 5), a.Left, 'Len(x) ?' FROM [Session] a, Referer b "
      "WHERE b.[Group]=? AND a.UserIP=?;");
  EXPECT_EQ(t.sql,
            "Select jet_format(a.TimeEnter,'yyyy'), jet_left(b.Url, 5), a.Left, 'Len(x) ?' FROM Session a, Referer b "
            "WHERE b.\"Group\"=$1 AND a.UserIP=$2;");
  EXPECT_EQ(t.parameters, 2);
  EXPECT_EQ(t.insertedRows, -1);

  pg::Translated insert = pg::Translate("INSERT INTO Browser (Browser) VALUES (?), ('a,(b)'), (?);");
  EXPECT_EQ(insert.sql, "INSERT INTO Browser (Browser) VALUES ($1), ('a,(b)'), ($2) ON CONFLICT DO NOTHING");
  EXPECT_EQ(insert.insertedRows, 3);
  EXPECT_EQ(pg::Translate("Insert Into SessionReferer (SessionId, RefererId) Select SessionId, 1 FROM Session").insertedRows,
            -1);
  EXPECT_EQ(pg::Translate("Delete * from Resource").sql, "Delete from Resource");
  EXPECT_EQ(pg::Translate("Select Code from IPRanges6 where StartIP<=X'0A0B'").sql,
            "Select Code from IPRanges6 where StartIP<='\\x0A0B'::bytea");
  EXPECT_EQ(pg::Translate("SELECT max(rowid) FROM DNSLookUp;").sql, "SELECT count(*) FROM DNSLookUp;");
  EXPECT_TRUE(pg::Translate("PRAGMA mmap_size=0").nothing);
}

TEST(ServerDialect, GroupsComeInOrderAndNoCaseComparesAsOnTheFile) {
  // Groups in the order of their keys, as SQLite gives them.
  EXPECT_EQ(pg::Translate("SELECT count(*), Format(t,'hh') from [Session] a where 1=1 group by Format(t,'hh');").sql,
            "SELECT count(*), jet_format(t,'hh') from Session a where 1=1 group by jet_format(t,'hh') ORDER BY "
            "jet_format(t,'hh')");
  EXPECT_EQ(pg::Translate("SELECT count(*), b FROM t GROUP BY b ORDER BY 1").sql, "SELECT count(*), b FROM t GROUP BY b ORDER BY 1");
  // A NOCASE item compares as citext under "C"; the grouped item of the select list alike.
  EXPECT_EQ(pg::Translate("SELECT count(x), Str(s)||'+'||u FROM r group by Str(s)||'+'||u COLLATE NOCASE "
                          "order by Str(s)||'+'||u COLLATE NOCASE;")
                .sql,
            "SELECT count(x), (jet_str(s)||'+'||u)::citext COLLATE \"C\" FROM r group by (jet_str(s)||'+'||u)::citext "
            "COLLATE \"C\" order by (jet_str(s)||'+'||u)::citext COLLATE \"C\";");
  // A list of texts against a citext column folds the column once per row.
  EXPECT_EQ(pg::Translate("SELECT SessionId FROM Resource WHERE (UriStem IN ('/A', 'it''s')) AND b.[Group] IN ('X') "
                          "AND StatusCode IN (200, 304) AND Url IN ('x', y) AND b.URL IN ('X');")
                .sql,
            "SELECT SessionId FROM Resource WHERE (lower(UriStem::text) IN ('/a', 'it''s')) AND lower(b.\"Group\"::text) "
            "IN ('x') AND StatusCode IN (200, 304) AND Url IN ('x', y) AND b.URL IN ('X');");
  EXPECT_EQ(pg::Translate("Select Distinct a, (left(u,5) || v) COLLATE NOCASE FROM t ORDER BY (left(u,5) || v) COLLATE "
                          "NOCASE ASC")
                .sql,
            "Select Distinct a, ((jet_left(u,5) || v))::citext COLLATE \"C\" FROM t ORDER BY ((jet_left(u,5) || "
            "v))::citext COLLATE \"C\" ASC");
}

TEST(ServerDialect, TextsThatAreNotUtf8BecomeLatin1Characters) {
  std::string valid = "caf\xC3\xA9 \xF0\x9F\x98\x80";
  EXPECT_FALSE(pg::MakeValidUtf8(valid));
  EXPECT_EQ(valid, "caf\xC3\xA9 \xF0\x9F\x98\x80");
  std::string latin = "caf\xE9 \xC3\xA9";  // a stray Latin-1 byte beside a valid character
  EXPECT_TRUE(pg::MakeValidUtf8(latin));
  EXPECT_EQ(latin, "caf\xC3\xA9 \xC3\xA9");
  std::string hostile = std::string("a\0b", 3) + "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xE2\x82";
  EXPECT_TRUE(pg::MakeValidUtf8(hostile));
  EXPECT_TRUE(pg::IsValidUtf8(hostile)) << hostile;
  EXPECT_EQ(hostile.substr(0, 5), "a\xEF\xBF\xBD" "b");
}

// A byte that is not valid, or a NUL, is found wherever it stands, also among long runs
// of plain ASCII; a valid character anywhere keeps the text valid.
TEST(ServerDialect, EveryPlaceOfABadByteIsFound) {
  for (size_t length : {1u, 7u, 8u, 9u, 16u, 23u, 40u})
    for (size_t at = 0; at < length; ++at) {
      for (const char bad : {'\0', '\x80', '\xBF', '\xC0', '\xFF'}) {
        std::string text(length, 'a');
        text[at] = bad;
        EXPECT_FALSE(pg::IsValidUtf8(text)) << length << " " << at << " " << static_cast<int>(bad);
      }
      std::string good(length, 'a');
      good.replace(at, 1, "\xC3\xA9");
      EXPECT_TRUE(pg::IsValidUtf8(good)) << length << " " << at;
      std::string cut = good.substr(0, at + 1);  // the character's first byte only
      EXPECT_FALSE(pg::IsValidUtf8(cut)) << length << " " << at;
    }
}

TEST(ShownUri, APasswordIsLeftOut) {
  EXPECT_EQ(pg::ShownUri("postgresql://me:secret@db.example/logs?sslmode=require"),
            "postgresql://me@db.example/logs?sslmode=require");
  EXPECT_EQ(pg::ShownUri("postgresql://me@/logs?password=secret&host=/run"), "postgresql://me@/logs?host=/run");
  EXPECT_EQ(pg::ShownUri("postgresql://me@/logs?host=/run&password=secret"), "postgresql://me@/logs?host=/run");
}

class ServerSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server_.Uri().empty()) GTEST_SKIP() << "no PostgreSQL server for the tests";
    ASSERT_EQ(session_.OpenFile(server_.Uri()), kResultOk) << session_.LastError().message;
  }
  int64_t Count(const std::string& sql) {
    Statement count;
    if (Failed(count.Execute(session_, sql)) || count.MoveNext() != kResultOk) return -1;
    return count.Get<int64_t>(1);
  }
  TestPgDatabase server_;
  DbSession session_;
};

TEST_F(ServerSessionTest, ValuesReadAsTheyReadFromTheFile) {
  Statement row;
  ASSERT_EQ(row.Execute(session_, "SELECT 1.0*7/2, 1.0*6/2, 2 > 1, NULL, 'x', X'00FF';"), kResultOk)
      << row.Error().message;
  ASSERT_EQ(row.MoveNext(), kResultOk);
  EXPECT_EQ(row.Get<std::string>(1), "3.5");
  EXPECT_EQ(row.Get<std::string>(2), "3.0");  // a real stays a real
  EXPECT_EQ(row.Get<int32_t>(3), 1);
  EXPECT_EQ(row.Get<std::string>(3), "1");
  EXPECT_EQ(row.Get<std::optional<std::string>>(4), std::nullopt);
  BlobView blob = row.GetBlob(6);
  ASSERT_EQ(blob.size, 2u);
  EXPECT_EQ(static_cast<const unsigned char*>(blob.data)[1], 0xFF);
  EXPECT_EQ(row.MoveNext(), kResultFalse);

  Statement latin;
  ASSERT_EQ(latin.Query(session_, "SELECT ? || '';", std::string("caf\xE9")), kResultOk) << latin.Error().message;
  ASSERT_EQ(latin.MoveNext(), kResultOk);
  EXPECT_EQ(latin.Get<std::string>(1), "caf\xC3\xA9");
}

// Rows read as the server sends them (ExecuteRows) read as those of a whole result:
// every type the getters convert, nulls, texts with each byte COPY escapes, and many
// rows in order. A reader that stops early, a failing statement and another statement
// before the end leave the session working, the last one failing the read instead of
// ending it short.
TEST_F(ServerSessionTest, RowsReadAsTheyComeReadAsAWholeResult) {
  const std::string select =
      "SELECT n, 1.0*n/2, n > 2, NULL, 'x' || n, X'00FF5C', CAST(n AS float8) / 4, "
      "'t\\b' || chr(8) || chr(9) || chr(10) || chr(11) || chr(12) || chr(13) || '\\N' || chr(1) "
      "FROM generate_series(1, 5000) AS g(n) ORDER BY n;";
  Statement whole, streamed;
  ASSERT_EQ(whole.Execute(session_, select), kResultOk) << whole.Error().message;
  ASSERT_EQ(streamed.ExecuteRows(session_, select), kResultOk) << streamed.Error().message;
  // The whole result is in memory already; the streamed rows are still coming.
  int rows = 0;
  while (streamed.MoveNext() == kResultOk) {
    ASSERT_EQ(whole.MoveNext(), kResultOk);
    ++rows;
    EXPECT_EQ(streamed.ColumnCount(), 8);
    for (int column = 1; column <= 8; ++column) {
      EXPECT_EQ(streamed.Get<std::optional<std::string>>(column), whole.Get<std::optional<std::string>>(column))
          << rows << ", " << column;
    }
    EXPECT_EQ(streamed.Get<int64_t>(3), whole.Get<int64_t>(3));
    EXPECT_EQ(streamed.Get<double>(7), whole.Get<double>(7));
    const BlobView a = streamed.GetBlob(6), b = whole.GetBlob(6);
    ASSERT_EQ(a.size, 3u);
    ASSERT_EQ(b.size, 3u);
    EXPECT_EQ(std::memcmp(a.data, b.data, 3), 0);
  }
  EXPECT_EQ(rows, 5000);
  EXPECT_EQ(whole.MoveNext(), kResultFalse);
  EXPECT_EQ(streamed.MoveNext(), kResultFalse);
  EXPECT_FALSE(session_.FirstHardError().Failed());

  // Stopped after a row: the rest is dropped and the session goes on.
  ASSERT_EQ(streamed.ExecuteRows(session_, select), kResultOk);
  ASSERT_EQ(streamed.MoveNext(), kResultOk);
  streamed.Close();
  EXPECT_EQ(Count("SELECT 41 + 1"), 42);

  // A statement in the middle cuts the rows off: the read fails, it does not end short.
  ASSERT_EQ(streamed.ExecuteRows(session_, select), kResultOk);
  ASSERT_EQ(streamed.MoveNext(), kResultOk);
  EXPECT_EQ(Count("SELECT 7"), 7);
  EXPECT_EQ(streamed.MoveNext(), kResultFail);
  EXPECT_NE(streamed.Error().message.find("cut off"), std::string::npos) << streamed.Error().message;
  session_.ClearErrors();

  // One with a parameter (COPY takes none) comes as one result; unbound, it is null.
  ASSERT_EQ(streamed.ExecuteRows(session_, "SELECT ?, 3;"), kResultOk) << streamed.Error().message;
  ASSERT_EQ(streamed.MoveNext(), kResultOk);
  EXPECT_EQ(streamed.Get<std::optional<std::string>>(1), std::nullopt);
  EXPECT_EQ(streamed.Get<int64_t>(2), 3);
  EXPECT_EQ(streamed.MoveNext(), kResultFalse);

  // A statement the server refuses, and one that fails in the middle of its rows.
  EXPECT_EQ(streamed.ExecuteRows(session_, "SELECT nothing FROM NoSuchTable;"), kResultFail);
  ASSERT_EQ(streamed.ExecuteRows(session_, "SELECT 10 / (3 - n) FROM generate_series(1, 5) AS g(n);"), kResultOk);
  int32_t step = kResultOk;
  rows = 0;
  while ((step = streamed.MoveNext()) == kResultOk) ++rows;
  EXPECT_EQ(step, kResultFail);
  EXPECT_LT(rows, 3);
  session_.ClearErrors();
  EXPECT_EQ(Count("SELECT 5"), 5);
}

// Rows in the server's binary form: every field's bytes as stored (those COPY's text
// form escapes among them), nulls, many rows in order, a reader that stops early, and a
// failed query; the session takes statements after each.
TEST_F(ServerSessionTest, BinaryRowsBringEveryFieldAsTheServerHoldsIt) {
  using Field = DbSession::BinaryField;
  auto text = [](const Field& field) { return std::string(field.data, static_cast<size_t>(field.size)); };
  std::vector<std::vector<std::optional<std::string>>> rows;
  auto keep = [&](const std::vector<Field>& fields) {
    std::vector<std::optional<std::string>>& row = rows.emplace_back();
    for (const Field& field : fields) row.push_back(field.data ? std::optional(text(field)) : std::nullopt);
    return true;
  };
  ASSERT_EQ(session_.ReadBinaryRows("SELECT CAST(-2 AS bigint), CAST(NULL AS text), CAST('' AS text), "
                                    "'\\x00095c0aff'::bytea, E'a\\tb\\\\c\\nd'",
                                    keep),
            kResultOk)
      << session_.LastError().message;
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 5u);
  EXPECT_EQ(rows[0][0], std::string("\xff\xff\xff\xff\xff\xff\xff\xfe", 8));
  EXPECT_EQ(rows[0][1], std::nullopt);
  EXPECT_EQ(rows[0][2], "");
  EXPECT_EQ(rows[0][3], std::string("\x00\x09\x5c\x0a\xff", 5));
  EXPECT_EQ(rows[0][4], "a\tb\\c\nd");

  rows.clear();
  ASSERT_EQ(session_.ReadBinaryRows("SELECT CAST(g AS text) AS t FROM generate_series(1, 5000) g ORDER BY g", keep),
            kResultOk);
  ASSERT_EQ(rows.size(), 5000u);
  EXPECT_EQ(rows[0][0], "1");
  EXPECT_EQ(rows[4999][0], "5000");

  int calls = 0;
  ASSERT_EQ(session_.ReadBinaryRows("SELECT n FROM generate_series(1, 5000) n",
                                    [&calls](const std::vector<Field>&) { return ++calls < 3; }),
            kResultOk);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(Count("SELECT count(*) FROM Browser"), 0);

  EXPECT_EQ(session_.ReadBinaryRows("SELECT Code FROM NoSuchTable", keep), kResultFail);
  EXPECT_NE(session_.LastError().message.find("nosuchtable"), std::string::npos) << session_.LastError().message;
  EXPECT_EQ(Count("SELECT count(*) FROM Browser"), 0);

  test::TempDir dir;
  test::CopyTemplateDatabase(dir.File("log.db"));
  DbSession onFile;
  ASSERT_EQ(onFile.OpenFile(dir.File("log.db")), kResultOk);
  EXPECT_EQ(onFile.ReadBinaryRows("SELECT 1", keep), kResultFail);
}

TEST_F(ServerSessionTest, ADuplicateOfTheInsertThenSelectPatternLeavesTheTransactionGoing) {
  ASSERT_EQ(session_.StartTransaction(), kResultOk) << session_.LastError().message;
  Statement insert;
  ASSERT_EQ(insert.Prepare(session_, "Insert Into Browser (Browser) Values (?);"), kResultOk);
  ASSERT_EQ(insert.Run("Firefox"), kResultOk);
  EXPECT_EQ(session_.Changes(), 1);
  EXPECT_GT(session_.LastInsertId(), 0);
  EXPECT_EQ(insert.Run("FIREFOX"), kResultFail);  // the same name, as NOCASE compares
  EXPECT_TRUE(insert.Error().IsDuplicate()) << insert.Error().Describe();
  EXPECT_EQ(session_.Changes(), 0);
  EXPECT_FALSE(session_.FirstHardError().Failed());
  ASSERT_EQ(session_.Commit(), kResultOk) << session_.LastError().message;
  EXPECT_EQ(Count("SELECT count(*) FROM Browser"), 1);
}

TEST_F(ServerSessionTest, AFailedStatementFailsTheCommitAndKeepsNothing) {
  ASSERT_EQ(session_.StartTransaction(), kResultOk);
  Statement statement;
  ASSERT_EQ(statement.Execute(session_, "Insert Into OS (OS) Values ('kept?');"), kResultOk);
  EXPECT_EQ(statement.Execute(session_, "Select NoSuchColumn FROM OS;"), kResultFail);
  EXPECT_NE(statement.Error().Describe().find("SQLSTATE 42703"), std::string::npos) << statement.Error().Describe();
  EXPECT_EQ(session_.Commit(), kResultFail);
  EXPECT_FALSE(session_.InTransaction());
  EXPECT_EQ(Count("SELECT count(*) FROM OS"), 0);
}

TEST_F(ServerSessionTest, AFailureOfAStatementSentWithoutWaitingShowsAndFailsTheCommit) {
  ASSERT_EQ(session_.StartTransaction(), kResultOk);
  Statement insert;
  ASSERT_EQ(insert.Prepare(session_, "Insert Into Session (SessionId, TimeEnter) Values (?, ?);"), kResultOk);
  for (int n = 0; n < 5000; ++n)  // more than are sent before their answers are read
    ASSERT_EQ(insert.RunDeferred("id-" + std::to_string(n), "2024-01-01 00:00:00"), kResultOk);
  ASSERT_EQ(insert.RunDeferred(std::nullopt, "2024-01-01 00:00:00"), kResultOk);  // SessionId is NOT NULL
  EXPECT_EQ(Count("SELECT 1"), -1);  // the transaction is over for the server
  EXPECT_TRUE(session_.FirstHardError().Failed());
  EXPECT_EQ(session_.Commit(), kResultFail);
  EXPECT_EQ(Count("SELECT count(*) FROM Session"), 0);

  // Without a failure, every row lands.
  ASSERT_EQ(session_.StartTransaction(), kResultOk);
  session_.ClearErrors();
  for (int n = 0; n < 5000; ++n) ASSERT_EQ(insert.RunDeferred("id-" + std::to_string(n), "2024-01-01"), kResultOk);
  ASSERT_EQ(session_.Commit(), kResultOk) << session_.LastError().message;
  EXPECT_EQ(Count("SELECT count(*) FROM Session"), 5000);
}

TEST_F(ServerSessionTest, BatchedRowsKeepEveryByteOfTheirTexts) {
  const std::string awkward = "tab\there\nnew line\\N back\\slash \\. end";
  ASSERT_EQ(session_.StartTransaction(), kResultOk);
  {
    BatchInserter rows(session_, "[Session]", "SessionId, UserAgent, NumVisited", {true, true, false}, nullptr);
    for (int n = 0; n < 10000; ++n) {
      std::vector<SqlValue>& row = rows.Add();
      row[0].SetText("s" + std::to_string(n));
      row[1].SetText(n == 7 ? awkward : std::string());
      row[2].SetNumber(n == 8 ? std::optional<int64_t>() : std::optional<int64_t>(n));
    }
    rows.Flush();
  }
  ASSERT_EQ(session_.Commit(), kResultOk) << session_.LastError().message;
  EXPECT_EQ(Count("SELECT count(*) FROM Session"), 10000);
  EXPECT_EQ(Count("SELECT max(NumId) - min(NumId) FROM Session"), 9999);
  Statement read;
  ASSERT_EQ(read.Execute(session_, "SELECT UserAgent, NumVisited, SessionId FROM Session ORDER BY NumId LIMIT 3 OFFSET 7;"),
            kResultOk);
  ASSERT_EQ(read.MoveNext(), kResultOk);
  EXPECT_EQ(read.Get<std::string>(1), awkward);
  EXPECT_EQ(read.Get<std::string>(3), "s7");
  ASSERT_EQ(read.MoveNext(), kResultOk);
  EXPECT_EQ(read.Get<std::optional<int64_t>>(2), std::nullopt);

  // Each character COPY escapes, at every place of texts around eight bytes long, and
  // bytes just beside them (a byte below 14, one above the backslash) kept as they are.
  std::vector<std::string> texts;
  for (size_t length : {1u, 7u, 8u, 9u, 17u})
    for (size_t at = 0; at < length; ++at)
      for (const char special : {'\t', '\n', '\r', '\\', '\x0B', '\x5D'}) {
        std::string text(length, 'x');
        text[at] = special;
        texts.push_back(text);
        texts.push_back(text + std::string(9, '\\'));
      }
  ASSERT_EQ(session_.StartTransaction(), kResultOk);
  {
    BatchInserter rows(session_, "[Session]", "SessionId, UserAgent", {true, true}, nullptr);
    for (size_t n = 0; n < texts.size(); ++n) {
      std::vector<SqlValue>& row = rows.Add();
      row[0].SetText("t" + std::to_string(n));
      row[1].SetText(texts[n]);
    }
    rows.Flush();
  }
  ASSERT_EQ(session_.Commit(), kResultOk) << session_.LastError().message;
  ASSERT_EQ(read.Execute(session_, "SELECT UserAgent FROM Session WHERE SessionId LIKE 't%' ORDER BY NumId;"),
            kResultOk);
  for (const std::string& text : texts) {
    ASSERT_EQ(read.MoveNext(), kResultOk);
    EXPECT_EQ(read.Get<std::string>(1), text);
  }
  EXPECT_EQ(read.MoveNext(), kResultFalse);
}

// COPYs of two tables taking turns, several waiting behind the one in flight, land
// whole and in the order their rows were added.
TEST_F(ServerSessionTest, CopiesWaitingTheirTurnLandInTheirOrder) {
  constexpr int kRows = 5 * static_cast<int>(BatchInserter::kRowsPerCopy) + 123;
  ASSERT_EQ(session_.StartTransaction(), kResultOk);
  {
    BatchInserter visits(session_, "[Session]", "SessionId, NumVisited", {true, false}, nullptr);
    BatchInserter bytes(session_, "SessionBytes", "SessionId, Bytes", {true, false}, nullptr);
    for (int n = 0; n < kRows; ++n) {
      std::vector<SqlValue>& visit = visits.Add();
      visit[0].SetText("q" + std::to_string(n));
      visit[1].SetNumber(n);
      std::vector<SqlValue>& sum = bytes.Add();
      sum[0].SetText("q" + std::to_string(n));
      sum[1].SetNumber(2 * n);
    }
    visits.Flush();
    bytes.Flush();
  }
  ASSERT_EQ(session_.Commit(), kResultOk) << session_.LastError().message;
  EXPECT_EQ(Count("SELECT count(*) FROM Session"), kRows);
  EXPECT_EQ(Count("SELECT count(*) FROM Session WHERE NumVisited <> NumId - (SELECT min(NumId) FROM Session) OR "
                  "SessionId <> 'q' || NumVisited"),
            0);
  EXPECT_EQ(Count("SELECT count(*) FROM SessionBytes b JOIN Session s ON s.SessionId = b.SessionId AND "
                  "b.Bytes = 2 * s.NumVisited"),
            kRows);
}

// The addresses of an import: a row for an address the table holds, or one an earlier
// row of the same import holds, is left out; every other row lands, in every batch and
// in every transaction (the staging table goes with each commit or rollback).
TEST_F(ServerSessionTest, RowsSkippingDuplicatesLeaveStoredRowsAsTheyWere) {
  ASSERT_EQ(Count("SELECT count(*) FROM DNSLookUp"), 0);
  Statement known;
  ASSERT_EQ(known.Execute(session_, "INSERT INTO DNSLookUp (UserIP, FullName, IsRobot) VALUES ('10.0.0.5', 'kept', 1);"),
            kResultOk);
  auto addAll = [&](int from, int to) {
    BatchInserter rows(session_, "DNSLookUp", "UserIP, rURL, CountryCode, IsRobot", {true, true, true, false}, nullptr,
                       true);
    for (int n = from; n < to; ++n) {
      std::vector<SqlValue>& row = rows.Add();
      row[0].SetText("10.0." + std::to_string(n / 256) + "." + std::to_string(n % 256));
      row[1].SetText("ip.first-" + std::to_string(n));
      row[2].SetText(std::string(300, '-'));  // rows of more than one COPY's bytes
      row[3].SetNumber(std::optional<int64_t>());
      if (n % 1000 == 3) {  // the same address again at once
        std::vector<SqlValue>& again = rows.Add();
        again = row;
        again[1].SetText("ip.second");
      }
    }
    rows.Flush();
  };
  for (int round = 0; round < 2; ++round) {  // a rolled back transaction first
    ASSERT_EQ(session_.StartTransaction(), kResultOk);
    addAll(0, 9000);  // more than one COPY
    if (round == 0) {
      ASSERT_EQ(session_.Abort(), kResultOk);
      EXPECT_EQ(Count("SELECT count(*) FROM DNSLookUp"), 1);
      continue;
    }
    ASSERT_EQ(session_.Commit(), kResultOk) << session_.LastError().message;
  }
  EXPECT_EQ(Count("SELECT count(*) FROM DNSLookUp"), 9000);
  EXPECT_EQ(Count("SELECT IsRobot FROM DNSLookUp WHERE UserIP='10.0.0.5' AND FullName='kept' AND rURL IS NULL"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM DNSLookUp WHERE rURL='ip.second'"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM DNSLookUp WHERE rURL='ip.first-8999' AND IsRobot IS NULL"), 1);

  // A later import with known and new addresses, in a transaction of its own.
  ASSERT_EQ(session_.StartTransaction(), kResultOk);
  addAll(8990, 9010);
  ASSERT_EQ(session_.Commit(), kResultOk) << session_.LastError().message;
  EXPECT_EQ(Count("SELECT count(*) FROM DNSLookUp"), 9010);
  EXPECT_EQ(Count("SELECT count(*) FROM DNSLookUp WHERE rURL='ip.first-8995'"), 1);
}

// Rows sent by COPY are answered later: a row the server refuses shows as the session's
// failure at its next use, fails the commit and leaves nothing of the transaction.
TEST_F(ServerSessionTest, AFailedCopyAnsweredLaterFailsTheCommit) {
  ASSERT_EQ(session_.StartTransaction(), kResultOk);
  {
    BatchInserter rows(session_, "[Session]", "SessionId, TimeEnter, UserAgent", {true, true, true}, nullptr);
    // Rows of a few hundred bytes make several COPYs; the second holds the bad row, and
    // those behind it were waiting their turn.
    for (int n = 0; n < 41000; ++n) {
      std::vector<SqlValue>& row = rows.Add();
      if (n == 9000) row[0] = SqlValue();  // SessionId is NOT NULL
      else row[0].SetText("c" + std::to_string(n));
      row[1].SetText("2024-01-01 00:00:00");
      row[2].SetText(std::string(300, 'a'));
    }
    rows.Flush();
  }
  EXPECT_EQ(Count("SELECT 1"), -1);
  EXPECT_TRUE(session_.FirstHardError().Failed());
  EXPECT_NE(session_.FirstHardError().message.find("sessionid"), std::string::npos) << session_.FirstHardError().message;
  EXPECT_EQ(session_.Commit(), kResultFail);
  EXPECT_EQ(Count("SELECT count(*) FROM Session"), 0);

  // The session goes on: the next transaction's rows all land.
  session_.ClearErrors();
  ASSERT_EQ(session_.StartTransaction(), kResultOk);
  {
    BatchInserter rows(session_, "[Session]", "SessionId, TimeEnter", {true, true}, nullptr);
    for (int n = 0; n < 20000; ++n) {
      std::vector<SqlValue>& row = rows.Add();
      row[0].SetText("d" + std::to_string(n));
      row[1].SetText("2024-01-01 00:00:00");
    }
    rows.Flush();
  }
  ASSERT_EQ(session_.Commit(), kResultOk) << session_.LastError().message;
  EXPECT_EQ(Count("SELECT count(*) FROM Session"), 20000);
}

}  // namespace
}  // namespace weavil
