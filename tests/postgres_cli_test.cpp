// The korvane command against a PostgreSQL server: --db postgresql://...
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cctype>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cli/korvane_cli.h"
#include "io/batch_pipe.h"
#include "tests/support/compressed.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

using test::TScratchSchema;
using test::TTempDir;

struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

TRun Korvane(const std::vector<std::string>& given) {
  std::vector<std::string> args{"korvane"};
  args.insert(args.end(), given.begin(), given.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::ostringstream out, err;
  TRun run;
  run.Status = RunKorvane(static_cast<int>(args.size()), argv.data(), out, err);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

// The test server as a URI with a password, which the server (trusting
// local logins) does not ask for and the command must never show.
std::string Uri(const std::string& database = "postgres") {
  const char* port = std::getenv("KORVANE_TEST_POSTGRES_PORT");
  return "postgresql://postgres:Pa55word@127.0.0.1:" + std::string(port ? port : "5432") + "/" +
         database;
}

std::string People(int count) {
  std::string text = "id,name,amount,born,active\n";
  for (int i = 1; i <= count; ++i) {
    text += std::to_string(i) + ",\"Name " + std::to_string(i) + "\"," + std::to_string(i % 1000) +
            ".25," + std::to_string(i % 12 + 1) + "/" + std::to_string(i % 28 + 1) + "/19" +
            std::to_string(10 + i % 90) + "," + (i % 2 ? "true" : "false") + "\n";
  }
  return text;
}

TEST(PostgresCli, ImportCreateExportAndSaveWithoutThePassword) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  const std::string input = dir.Put("people.csv", People(5) + "3,\"again\",1.00,1/1/2000,true\n");
  const std::string table = schema.Table("people");
  TRun run = Korvane(
      {"import", input, "--db", Uri(), "--table", table, "--header", "--create", "--columns",
       "id int PRIMARY KEY, name text, amount numeric(8,2), born date, active bool", "--json"});
  EXPECT_EQ(run.Status, 3) << run.Err;  // loaded but for the refused record
  EXPECT_NE(run.Out.find("\"errorRecords\":1"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("Key (id)=(3) already exists."), std::string::npos) << run.Out;
  EXPECT_NE(run.Err.find("refused: duplicate key value"), std::string::npos) << run.Err;
  EXPECT_EQ(schema.Value("SELECT string_agg(born::text, ' ' ORDER BY id) FROM " + table),
            "1911-02-02 1912-03-03 1913-04-04 1914-05-05 1915-06-06");

  run = Korvane({"export", dir.Path("out.csv"), "--db", Uri(), "--query",
                 "SELECT id, name, amount FROM " + table + " WHERE id <= 2 ORDER BY id"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(dir.Get("out.csv"), "1,\"Name 1\",1.25\n2,\"Name 2\",2.25\n");

  run = Korvane(
      {"import", input, "--db", Uri(), "--table", table, "--header", "--save", dir.Path("s.kvs")});
  EXPECT_EQ(run.Status, 0) << run.Err;
  const std::string saved = dir.Get("s.kvs");
  EXPECT_NE(saved.find("component TPostgresDataSet"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("Pa55word"), std::string::npos) << saved;
  // The saved file runs, the password coming from the environment.
  setenv("PGPASSWORD", "Pa55word", 1);
  run = Korvane({"run", dir.Path("s.kvs"), "--json"});
  unsetenv("PGPASSWORD");
  EXPECT_EQ(run.Status, 3) << run.Err;
  EXPECT_NE(run.Out.find("\"errorRecords\":6"), std::string::npos) << run.Out;
}

// export --fixed then import --fixed into a table like it gives the same
// rows: every column type, nulls and a record of nothing but nulls, text
// beyond ASCII filling its column's characters, with the columns' own
// widths and right-aligned numbers.
TEST(PostgresCli, FixedWidthExportReadsBackIntoTheSameTable) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  const std::string a = schema.Table("a");
  const std::string b = schema.Table("b");
  const std::string columns =
      " (i integer, l bigint, sm smallint, t text, v varchar(8), c char(3), n numeric(12,3), "
      "m money, f double precision, r real, d date, tm time, tz timetz, ts timestamp, "
      "tstz timestamptz, bo boolean, by bytea)";
  schema.Exec("SET timezone = 'UTC'; CREATE TABLE " + a + columns + "; CREATE TABLE " + b +
              columns + "; INSERT INTO " + a +
              " VALUES (1, -9223372036854775808, -32768, '  lead \xC3\xA9', 'abcdefgh', 'ab', "
              "-123456789.125, -12.34, 1.5e-300, 3.25, '2024-02-29', '23:59:59.999999', "
              "'14:30:00.123456+05:30', '1999-12-31 23:59:59.5', "
              "'2024-03-05 14:30:00.000001+00', true, '\\x00ff'), (2, 0, 0, 'x', "
              "'\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"
              "e\xCC\x81\xC3\xBC\xC3\x9Fz', "
              "'\xC3\xA9\xC3\xBC', "
              "0, 0, -0.001, NULL, NULL, '00:00:00', NULL, NULL, NULL, false, ''), (NULL, NULL, "
              "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
              "NULL)");
  const std::string file = dir.Path("t.txt");
  for (const bool right : {false, true}) {
    SCOPED_TRACE(right ? "--align-right" : "defaults");
    schema.Exec("DELETE FROM " + b);
    std::vector<std::string> out = {"export", file, "--db", Uri(), "--table", a, "--fixed"};
    if (right) out.push_back("--align-right");
    TRun run = Korvane(out);
    ASSERT_EQ(run.Status, 0) << run.Err;
    run = Korvane({"import", file, "--db", Uri(), "--table", b, "--fixed"});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(schema.Value("SELECT (SELECT count(*) FROM " + b + ") || ' ' || (SELECT count(*) "
                           "FROM (SELECT * FROM " + a + " EXCEPT ALL SELECT * FROM " + b +
                           ") x) || ' ' || (SELECT count(*) FROM (SELECT * FROM " + b +
                           " EXCEPT ALL SELECT * FROM " + a + ") y)"),
              "3 0 0");
  }
  // A varchar keeps the blank that ends a value as long as its column,
  // which the line cannot give back; char(n) pads its values itself.
  schema.Exec("INSERT INTO " + a + " (i, v, c) VALUES (4, 'abcdefg ', 'a  ')");
  const TRun run = Korvane({"export", file, "--db", Uri(), "--table", a, "--fixed"});
  EXPECT_EQ(run.Status, 3) << run.Err;
  EXPECT_NE(run.Err.find("record 4: the value of field 'v' ends in a blank"), std::string::npos)
      << run.Err;
  EXPECT_EQ(run.Err.find("field 'c'"), std::string::npos) << run.Err;
  // char(n) pads to n characters, fewer than its bytes in UTF-8.
  schema.Exec("INSERT INTO " + a + " (i, c) VALUES (5, '\xC3\xA9')");
  const TRun wide = Korvane({"export", file, "--db", Uri(), "--query",
                             "SELECT c FROM " + a + " WHERE i = 5", "--fixed", "--widths", "4"});
  EXPECT_EQ(wide.Status, 0) << wide.Err;
}

// The header names the columns; the serial and DEFAULT columns it leaves
// out take their defaults, and a name that is no column stores nothing.
TEST(PostgresCli, HeaderNamesChooseTheColumnsAndTheRestTakeTheirDefaults) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  const std::string table = schema.Table("people");
  schema.Exec("CREATE TABLE " + table +
              " (id serial PRIMARY KEY, first text, last text, born date DEFAULT '2000-01-02', "
              "\"\xC3\x89tat\" text)");
  TRun run = Korvane({"import", dir.Put("a.csv", "LAST,First\nL1,F1\nL2,F2\n"), "--db", Uri(),
                      "--table", table, "--header"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  run = Korvane({"import", dir.Put("b.csv", "last,frist\nL3,F3\n"), "--db", Uri(), "--table",
                 table, "--header"});
  EXPECT_EQ(run.Status, 2) << run.Err;
  EXPECT_NE(run.Err.find("\"frist\" (nearest: \"first\")"), std::string::npos) << run.Err;
  run = Korvane({"import", dir.Put("c.csv", "1999-03-04,L4\n"), "--db", Uri(), "--table", table,
                 "--fields", "born,last"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(schema.Value("SELECT string_agg(id || ':' || coalesce(first, '-') || ':' || last || "
                         "':' || born, ' ' ORDER BY id) FROM " + table),
            "1:F1:L1:2000-01-02 2:F2:L2:2000-01-02 3:-:L4:1999-03-04");
  // A quoted name of the table found by the header's name in other case.
  run = Korvane({"import", dir.Put("d.csv", "\xC3\xA9TAT,LAST\ne,L5\n"), "--db", Uri(),
                 "--table", table, "--header"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(schema.Value("SELECT id || ':' || last || ':' || \"\xC3\x89tat\" FROM " + table +
                         " WHERE \"\xC3\x89tat\" IS NOT NULL"),
            "4:L5:e");
  // Without a header, --exclude id leaves the serial column to its default.
  run = Korvane({"import", dir.Put("e.csv", "F6,L6,1998-07-08,x\n"), "--db", Uri(), "--table",
                 table, "--exclude", "id"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(schema.Value("SELECT id || ':' || first || ':' || last || ':' || born || ':' || "
                         "\"\xC3\x89tat\" FROM " +
                         table + " WHERE first = 'F6'"),
            "5:F6:L6:1998-07-08:x");
}

// Decimals a double would round make a numeric column, which keeps them
// and writes them back bare, as numbers; sniff names the same type for this
// database, and never its password.
TEST(PostgresCli, ImportCreateGivesDecimalsWiderThanADoubleANumericColumn) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  const std::string input =
      dir.Put("wide.csv", "id,amount\n1,12345678901234.5678\n2,-0.1000000000000000055\n");
  const std::string table = schema.Table("wide");
  TRun run = Korvane({"import", input, "--db", Uri(), "--table", table, "--header", "--create"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(schema.Value("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE "
                         "attname = 'amount' AND attrelid = '" +
                         table + "'::regclass"),
            "numeric");
  EXPECT_EQ(schema.Value("SELECT string_agg(amount::text, ' ' ORDER BY id) FROM " + table),
            "12345678901234.5678 -0.1000000000000000055");
  run = Korvane({"export", dir.Path("out.csv"), "--db", Uri(), "--query",
                 "SELECT id, amount, amount::numeric(30,10) FROM " + table + " ORDER BY id"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(dir.Get("out.csv"),
            "1,12345678901234.5678,12345678901234.5678000000\n"
            "2,-0.1000000000000000055,-0.1000000000\n");
  run = Korvane({"sniff", input, "--db", Uri()});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("amount  NUMERIC\n"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find(" --db postgresql://postgres@127.0.0.1:"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("\"amount\" NUMERIC'"), std::string::npos) << run.Out;
  EXPECT_EQ(run.Out.find("Pa55word"), std::string::npos) << run.Out;
}

// NaN and the infinities of a numeric column go out and come back in; a
// numeric of declared digits holds NaN but refuses an infinity with a reason.
TEST(PostgresCli, NumericNaNAndInfinitiesRoundTrip) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  const std::string a = schema.Table("a");
  const std::string b = schema.Table("b");
  schema.Exec("CREATE TABLE " + a + " (id int, n numeric); CREATE TABLE " + b +
              " (id int, n numeric(10,2)); INSERT INTO " + a +
              " VALUES (1, 'NaN'), (2, 'Infinity'), (3, '-Infinity'), (4, 1.5)");
  const std::string file = dir.Path("n.csv");
  TRun run = Korvane({"export", file, "--db", Uri(), "--table", a, "--header"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(dir.Get("n.csv"), "id,n\n1,NaN\n2,Infinity\n3,-Infinity\n4,1.5\n");
  schema.Exec("DELETE FROM " + a);
  run = Korvane({"import", file, "--db", Uri(), "--table", a, "--header"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(schema.Value("SELECT string_agg(n::text, ' ' ORDER BY id) FROM " + a),
            "NaN Infinity -Infinity 1.5");
  run = Korvane({"import", file, "--db", Uri(), "--table", b, "--header"});
  EXPECT_EQ(run.Status, 3) << run.Err;
  EXPECT_NE(run.Err.find("\"Infinity\" is out of range"), std::string::npos) << run.Err;
  EXPECT_EQ(schema.Value("SELECT string_agg(n::text, ' ' ORDER BY id) FROM " + b), "NaN 1.50");
}

// The decimal comma is the file's, never the server's: a run with
// --decimal-separator , sends floats and numerics as the server reads them,
// in either COPY form (a uuid column makes it the text form), and its
// export writes the comma back.
TEST(PostgresCli, DecimalCommaStaysInTheFile) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  const std::string values =
      "1;1,5;0,1;1234,25;12345678901234567890,125\n2;-2,5e-07;3,25;-0,50;0,001\n";
  for (const bool text : {false, true}) {
    SCOPED_TRACE(text ? "text COPY" : "binary COPY");
    const std::string table = schema.Table(text ? "t" : "b");
    schema.Exec("CREATE TABLE " + table + " (id int, d double precision, r real, n numeric(10,2)," +
                " w numeric" + (text ? ", u uuid DEFAULT gen_random_uuid())" : ")"));
    TRun run = Korvane({"import", dir.Put("in.csv", values), "--db", Uri(), "--table", table, "-s",
                        ";", "--decimal-separator", ",", "--thousand-separator", "."});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(schema.Value(
                  "SELECT string_agg(concat_ws(' ', d, r, n, w), ' | ' ORDER BY id) FROM " + table),
              "1.5 0.1 1234.25 12345678901234567890.125 | -2.5e-07 3.25 -0.50 0.001");
    run = Korvane({"export", dir.Path("out.csv"), "--db", Uri(), "--query",
                   "SELECT id, d, r, n, w FROM " + table + " ORDER BY id", "-s", ";",
                   "--decimal-separator", ",", "--thousand-separator", "."});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(dir.Get("out.csv"),
              "1;1,5;0,1;1234,25;12345678901234567890,125\n2;-2,5e-07;3,25;-0,50;0,001\n");
  }
}

TEST(PostgresCli, ServerProblemsAreUsageErrorsOnOneLine) {
  KORVANE_NEED_POSTGRES(conn);
  TTempDir dir;
  const std::string input = dir.Put("p.csv", People(2));
  const char* given_port = std::getenv("KORVANE_TEST_POSTGRES_PORT");
  const std::string port = given_port != nullptr ? given_port : "5432";
  struct TCase {
    std::string uri;
    std::string reason;
  };
  std::vector<TCase> cases = {
      {Uri("no_such_database"), "database \"no_such_database\" does not exist"},
      {"postgresql://u:Pa55word@127.0.0.1:1/db?connect_timeout=3", "Connection refused"},
      {"postgres://no_such_role:Pa55word@127.0.0.1:" + port + "/postgres",
       "role \"no_such_role\" does not exist"},
  };
  // A role the test server asks for its password, given a wrong one.
  if (const char* role = std::getenv("KORVANE_TEST_POSTGRES_PASSWORD_ROLE")) {
    TScratchSchema(conn).Exec("DO $$ BEGIN CREATE ROLE " + std::string(role) +
                              " LOGIN PASSWORD 'R1ght'; EXCEPTION WHEN duplicate_object THEN "
                              "NULL; END $$");
    cases.push_back(
        {"postgresql://" + std::string(role) + ":Pa55word@127.0.0.1:" + port + "/postgres",
         "password authentication failed for user \"" + std::string(role) + "\""});
  } else if (test::PostgresRequired()) {
    ADD_FAILURE() << "no KORVANE_TEST_POSTGRES_PASSWORD_ROLE: the server was not started by "
                     "scripts/postgres_server.sh";
  }
  for (const auto& c : cases) {
    const TRun run =
        Korvane({"import", input, "--db", c.uri, "--table", "t", "--header", "--json"});
    EXPECT_EQ(run.Status, 2) << c.uri;
    EXPECT_NE(run.Err.find(c.reason), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << run.Err;
    EXPECT_EQ((run.Err + run.Out).find("Pa55word"), std::string::npos) << run.Err;
  }
}

// A server that goes away mid-import fails the run, which says how many
// records were committed: whole transactions, as the table holds.
TEST(PostgresCli, ServerGoneMidImportFailsSayingWhatWasCommitted) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  // The file comes through a pipe, its second part only once the
  // connection is gone, so the import is always mid-run then. The test
  // holds the pipe open (read-write: the open never waits for a partner)
  // until the end, so the import never finds it without a writer.
  const std::string input = dir.Path("p.csv");
  ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
  const int pipe = ::open(input.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pipe, 0);
  const std::string text = People(100000);
  const std::size_t half = text.find('\n', text.size() / 2) + 1;
  const std::string table = schema.Table("gone");
  schema.Exec("CREATE TABLE " + table +
              " (id int, name text, amount numeric, born date, active bool)");
  std::atomic<bool> finished = false;
  std::thread feeder([&] {
    // Until the import has ended: it stops reading when it fails.
    const auto send = [&](std::size_t from, std::size_t to) {
      while (from < to && !finished) {
        const ssize_t n = ::write(pipe, text.data() + from, to - from);
        if (n > 0) {
          from += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN) {
          return;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    };
    send(0, half);
    // Ends the import's connection (found by its table) once a transaction
    // is in.
    for (int tries = 0; tries < 2000; ++tries) {
      if (std::stoi(schema.Value("SELECT count(*) FROM " + table)) >= 20000 &&
          schema.Value("SELECT coalesce(bool_or(pg_terminate_backend(pid)), false) FROM "
                       "pg_stat_activity WHERE pid <> pg_backend_pid() AND query LIKE '%" +
                       table + "%'") == "t") {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    send(half, text.size());
    ::close(pipe);
  });
  const TRun run = Korvane(
      {"import", input, "--db", Uri(), "--table", table, "--header", "--commit-every", "20000",
       "--date-format", "m/d/yyyy"});  // a pipe: no sample to sniff the layout from
  finished = true;
  feeder.join();
  EXPECT_EQ(run.Status, 1) << run.Err;
  const std::string count = schema.Value("SELECT count(*) FROM " + table);
  EXPECT_EQ(std::stoi(count) % 20000, 0) << count;
  EXPECT_NE(run.Err.find("; " + count + " records were committed"), std::string::npos) << run.Err;
}

// Records the server refuses inside a group go to --rejects and
// --reject-log as exactly as those that fail before the server: fixed and
// imported again, the reject file completes the table.
TEST(PostgresCli, RejectedRecordsFixedAndImportedAgainCompleteTheTable) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  const std::string table = schema.Table("codes");
  schema.Exec("CREATE TABLE " + table + " (id int PRIMARY KEY, code varchar(3), note text)");
  std::string input = "id,code,note\r\n";
  std::string rejected = input;
  for (int i = 1; i <= 50; ++i) {
    const std::string record = std::to_string(i) + "," + (i % 10 == 7 ? "long" : "ok") + ",\"n " +
                               std::to_string(i) + (i == 17 ? "\r\nsecond line" : "") + "\"";
    input += record + "\r\n";
    if (i % 10 == 7) rejected += record + "\r\n";
  }
  input += "5,dup,again\r\n";
  rejected += "5,dup,again\r\n";
  TRun run = Korvane({"import", dir.Put("in.csv", input), "--db", Uri(), "--table", table,
                      "--header", "--commit-every", "8", "--rejects", dir.Path("rej.csv"),
                      "--reject-log", dir.Path("rej.log")});
  EXPECT_EQ(run.Status, 3) << run.Err;
  EXPECT_NE(run.Err.find("6 records failed: 6 refused by the table"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("line 8: refused: value too long for type character varying(3) "
                         "(SQLSTATE 22001)"),
            std::string::npos)
      << run.Err;
  EXPECT_EQ(dir.Get("rej.csv"), rejected);
  const std::string log = dir.Get("rej.log");
  EXPECT_NE(
      log.find("\"line\":53,\"message\":\"duplicate key value violates unique constraint "
               "\\\"codes_pkey\\\" (SQLSTATE 23505): Key (id)=(5) already exists.\",\"reason\":"
               "\"refused\",\"record\":51,"),
      std::string::npos)
      << log;

  std::string fixed = dir.Get("rej.csv");
  for (const auto& [bad, good] : {std::pair{",long,", ",lng,"}, std::pair{"\n5,dup", "\n55,dup"}}) {
    for (std::size_t at = fixed.find(bad); at != std::string::npos; at = fixed.find(bad, at + 1)) {
      fixed.replace(at, std::string(bad).size(), good);
    }
  }
  run =
      Korvane({"import", dir.Put("fixed.csv", fixed), "--db", Uri(), "--table", table, "--header"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(schema.Value("SELECT count(*) || ' ' || count(DISTINCT code) || ' ' || "
                         "sum(length(note)) FROM " +
                         table),
            schema.Value("SELECT '51 3 ' || (sum(length('n ' || g)) + length(E'\\r\\nsecond line') "
                         "+ length('again')) FROM generate_series(1, 50) g"));
}

// --max-errors stops at the record beyond it also where the server refuses
// records only when their group is stored: the table keeps the records
// before it and none after, the rejects file ends with it, as a SQLite
// table refusing at once leaves them; over ranges, in the range it fell in.
TEST(PostgresCli, MaxErrorsKeepsOnlyTheRecordsBeforeTheStop) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  std::string input = "id,note\n";
  std::string rejected = input;
  for (int i = 1; i <= 3000; ++i) {
    const bool bad = i % 100 == 0 && i <= 1000;
    input += std::to_string(i) + "," + (bad ? "again" : "n") + "\n";
    if (bad && i <= 600) rejected += std::to_string(i) + ",again\n";
  }
  const std::string path = dir.Put("in.csv", input);
  // Groups of the whole file and of 250 records; refused as copied, and as
  // merged into the table.
  const struct {
    const char* Jobs;
    const char* Every;
    const char* Mode;
  } cases[] = {{"1", "100000", "append"},
               {"1", "250", "append"},
               {"2", "100000", "append"},
               {"1", "100000", "upsert"},
               {"1", "250", "skip"}};
  for (const auto& [jobs, every, mode] : cases) {
    SCOPED_TRACE(std::string(jobs) + " " + every + " " + mode);
    const std::string table = schema.Table("t");
    schema.Exec("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                " (id int PRIMARY KEY, note text CHECK (note <> 'again'))");
    const TRun run = Korvane({"import", path, "--db", Uri(), "--table", table, "--header",
                              "--max-errors", "5", "--jobs", jobs, "--commit-every", every,
                              "--mode", mode, "--rejects", dir.Path("rej.csv")});
    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_NE(run.Err.find("more than 5 records failed (--max-errors 5); the last: line 601:"),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(schema.Value("SELECT count(*) || ' ' || max(id) FROM " + table + " WHERE id <= 1500"),
              "594 599");
    EXPECT_EQ(dir.Get("rej.csv"), rejected);
    if (std::string(jobs) == "1") {
      EXPECT_NE(run.Err.find("(594 records stored before)"), std::string::npos) << run.Err;
    }
  }
  // Dealt out (a compressed file), each connection commits its own records,
  // some after the one the run stopped at: the run says what the table holds.
  const std::string packed = dir.Path("in.csv.gz");
  ASSERT_EQ(std::system(("gzip -c " + path + " > " + packed).c_str()), 0);
  const std::string table = schema.Table("t");
  schema.Exec("TRUNCATE " + table);
  const TRun run = Korvane({"import", packed, "--db", Uri(), "--table", table, "--header",
                            "--max-errors", "5", "--jobs", "2"});
  EXPECT_EQ(run.Status, 1) << run.Err;
  EXPECT_EQ(run.Err.find("stored before"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("; " + schema.Value("SELECT count(*) FROM " + table) +
                         " records are in the table, records after it among them (records "
                         "committed by connection: "),
            std::string::npos)
      << run.Err;
}

// A compressed input found damaged ends the run with the groups committed
// before; the records read since the last commit are rolled back.
TEST(PostgresCli, DamagedCompressedInputKeepsOnlyCommittedGroups) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  const std::string table = schema.Table("cut");
  schema.Exec("CREATE TABLE " + table + " (id int, name text)");
  std::string many;
  for (int i = 0; i < 100000; ++i) many += std::to_string(i) + ",name " + std::to_string(i) + "\n";
  const std::string zst = test::Zstd(many);
  const TRun run = Korvane({"import", dir.Put("cut.zst", zst.substr(0, zst.size() / 2)), "--db",
                            Uri(), "--table", table, "--commit-every", "10000", "--json"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find("Error: Read failed: the zstd data ends early"), std::string::npos)
      << run.Err;
  const std::string count = schema.Value("SELECT count(*) FROM " + table);
  EXPECT_EQ(std::stoi(count) % 10000, 0) << count;
  EXPECT_GT(std::stoi(count), 0);
  EXPECT_EQ(schema.Value("SELECT max(id) + 1 FROM " + table), count);
  EXPECT_NE(run.Err.find(", " + count + " stored, the "), std::string::npos) << run.Err;
  EXPECT_NE(run.Out.find("\"stored\":" + count + ","), std::string::npos) << run.Out;
}

// Date-times with microseconds and offsets, in a session whose time zone
// changes its clocks, travel file -> table -> file -> table unchanged, and
// what psql's \copy writes of them imports back equal.
TEST(PostgresCli, DateTimesKeepMicrosecondsAndOffsetsBothWays) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  const std::string db = Uri() + "?options=-c%20TimeZone%3DEurope%2FBerlin";
  const char* const kColumns =
      " (id int, d date, t time, tz timetz, ts timestamp, tstz timestamptz, iv interval)";
  const std::string a = schema.Table("a");
  const std::string b = schema.Table("b");
  const std::string c = schema.Table("c");
  schema.Exec("CREATE TABLE " + a + kColumns + "; CREATE TABLE " + b + " (LIKE " + a +
              "); CREATE TABLE " + c + " (LIKE " + a + ")");
  std::uint64_t seed = 0x2545f4914f6cdd1du;
  const auto next = [&seed](std::uint64_t n) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed % n;
  };
  // Day zero, leap days, the first and last years, and the hours around
  // Berlin's clock changes (2024-03-31 02:00, 2024-10-27 03:00).
  const char* const kDays[] = {"1899-12-30", "2024-02-29", "2000-02-29", "0001-01-01",
                               "9999-12-31", "2024-03-31", "2024-10-27", "1970-01-01"};
  std::string csv = "id,d,t,tz,ts,tstz,iv\n";
  char line[256];
  for (int i = 0; i < 120; ++i) {
    const char* day = kDays[i % 8];
    // On the first and the last day the offset is the hour, which keeps
    // the instant inside the years 1 to 9999 in every zone.
    const bool edge = i % 8 == 3 || i % 8 == 4;
    const int hour = static_cast<int>(i % 8 >= 5 ? next(4) : edge ? next(16) : next(24));
    const auto micros = static_cast<unsigned>(i % 3 == 0 ? next(1000) * 1000 : next(1000000));
    // minutes, -15:59 to +15:59
    const int offset = edge ? hour * 60 : static_cast<int>(next(1919)) - 959;
    const char sign = offset < 0 ? '-' : '+';
    const int off = offset < 0 ? -offset : offset;
    std::snprintf(line, sizeof line,
                  "%d,%s,%02d:%02d:%02d.%06u,%02d:30:00%c%02d:%02d,%sT%02d:%02d:%02d.%06u,"
                  "%s %02d:%02d:%02d.%06u%c%02d%02d,%u days %02d:00:00.%06u\n",
                  i, day, hour, i % 60, (i * 7) % 60, micros, hour, sign, off / 60, off % 60, day,
                  hour, i % 60, (i * 7) % 60, micros, day, hour, i % 60, (i * 7) % 60, micros,
                  sign, off / 60, off % 60, static_cast<unsigned>(next(40000)), hour, micros);
    csv += line;
  }
  TRun run = Korvane({"import", dir.Put("in.csv", csv), "--db", db, "--table", a, "--header"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  run = Korvane({"export", dir.Path("out.csv"), "--db", db, "--table", a, "--header"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  run = Korvane({"import", dir.Path("out.csv"), "--db", db, "--table", b, "--header"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const auto differing = [&schema](const std::string& x, const std::string& y) {
    return schema.Value("SELECT count(*) FROM ((SELECT * FROM " + x + " EXCEPT ALL SELECT * FROM " +
                        y + ") UNION ALL (SELECT * FROM " + y + " EXCEPT ALL SELECT * FROM " + x +
                        ")) d");
  };
  EXPECT_EQ(differing(a, b), "0") << dir.Get("out.csv").substr(0, 600);
  EXPECT_EQ(schema.Value("SELECT count(*) FROM " + b), "120");
  // A timestamptz is written as psql writes it in the session's time zone.
  EXPECT_NE(dir.Get("out.csv").find("2024-03-31 01:"), std::string::npos);

  // psql \copy ... csv, imported back (the session above in Berlin wrote
  // text, a session in UTC writes binary values).
  if (std::system("command -v psql >/dev/null 2>&1") != 0) GTEST_SKIP() << "no psql";
  const std::string copied = dir.Path("psql.csv");
  const std::string command = "PGTZ=Europe/Berlin psql -q -X '" + conn + "' -c \"\\copy " + a +
                              " TO '" + copied + "' csv header\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  run = Korvane({"import", copied, "--db", Uri(), "--table", c, "--header"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(differing(a, c), "0") << dir.Get("psql.csv").substr(0, 600);

  // A timestamptz without an offset is a wall time of the session's zone,
  // refused in the hour its clocks skip (the server would move it on);
  // a session in UTC writes +00.
  const std::string d = schema.Table("d");
  schema.Exec("CREATE TABLE " + d + " (id int, tstz timestamptz)");
  run = Korvane({"import",
                 dir.Put("wall.csv", "id,tstz\n1,2024-07-01 12:00:00.000001\n2,2024-01-01T12:00\n"
                                     "8,2024-03-31 02:00:00\n9,20240331T025959.5\n"),
                 "--db", db, "--table", d, "--header"});
  EXPECT_EQ(run.Status, 3) << run.Err;
  EXPECT_NE(run.Err.find("line 5: refused: Column 'tstz' cannot hold the wall time \"2024-03-31 "
                         "02:59:59.500\", which the session's time zone (Europe/Berlin) skips"),
            std::string::npos)
      << run.Err;
  // --utc: the session works in UTC whatever the connection chose.
  run = Korvane({"import", dir.Put("utc.csv", "id,tstz\n3,2024-07-01 12:00:00\n"), "--db", db,
                 "--table", d, "--header", "--utc"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(schema.Value("SELECT string_agg((tstz AT TIME ZONE 'UTC')::text, ',' ORDER BY id) FROM " + d),
            "2024-07-01 10:00:00.000001,2024-01-01 11:00:00,2024-07-01 12:00:00");
  run = Korvane({"export", dir.Path("utc.csv"), "--db", Uri(), "--table", d, "--header"});
  EXPECT_EQ(dir.Get("utc.csv"), "id,tstz\n1,2024-07-01 10:00:00.000001+00\n2,2024-01-01 11:00:00+00\n"
                                "3,2024-07-01 12:00:00+00\n");
  run = Korvane({"export", dir.Path("berlin.csv"), "--db", db, "--table", d, "--utc"});
  EXPECT_EQ(dir.Get("berlin.csv"), dir.Get("utc.csv").substr(8));

  // --create gives date-times with offsets a timestamptz, which keeps them.
  const std::string e = schema.Table("e");
  run = Korvane({"import", dir.Put("zoned.csv", "id,at\n1,2024-03-05T14:30:00.000001+01:00\n"),
                 "--db", Uri(), "--table", e, "--header", "--create"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(schema.Value("SELECT pg_typeof(at)::text || ' ' || (at AT TIME ZONE 'UTC')::text FROM " + e),
            "timestamp with time zone 2024-03-05 13:30:00.000001");
}

// Under strict values a date or time the column cannot take fails its
// record with the reason before the server sees it, and the rest load.
TEST(PostgresCli, StrictDatesRefuseImpossibleValuesSayingWhy) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  const std::string table = schema.Table("days");
  schema.Exec("CREATE TABLE " + table + " (id int, d date, t time, ts timestamp, tz timestamptz)");
  const struct {
    const char* line;
    const char* reason;
  } cases[] = {
      {"2,2023-02-29,,,", "is not an ISO 8601 date: it is not a day of the calendar"},
      {"3,2024-04-31,,,", "it is not a day of the calendar"},
      {"4,,24:00:00.000001,,", "it has an hour above 23 or a minute or second above 59"},
      {"5,,,2024-03-05T14:30:00.1234567,", "it has more than 6 digits of a second"},
      {"6,,,,2024-03-05 10:00+16:00", "it has a zone offset beyond +/-15:59"},
      {"7,,,2100-02-29 00:00:00,", "it is not a day of the calendar"},
  };
  std::string csv = "id,d,t,ts,tz\n1,2024-02-29,23:59:59.999999,2024-02-29T00:00:00,2024-02-29 00:00Z\n";
  for (const auto& c : cases) csv += std::string(c.line) + "\n";
  const TRun run = Korvane({"import", dir.Put("days.csv", csv), "--db", Uri(), "--table", table,
                            "--header", "--reject-log", dir.Path("why.txt")});
  EXPECT_EQ(run.Status, 3) << run.Err;
  EXPECT_EQ(schema.Value("SELECT string_agg(id::text, ',') FROM " + table), "1");
  const std::string why = dir.Get("why.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const int record = c.line[0] - '0';  // the id is the record's number
    const std::size_t at = why.find("\"record\":" + std::to_string(record) + ",");
    ASSERT_NE(at, std::string::npos) << why;
    const std::size_t start = why.rfind('{', at);
    const std::string entry = why.substr(start, why.find('\n', at) - start);
    EXPECT_NE(entry.find(c.reason), std::string::npos) << entry;
    EXPECT_NE(entry.find("\"reason\":\"not_a_date\""), std::string::npos) << entry;
  }
}

// What the server holds beyond a date-time's reach (before Christ, after
// the year 9999, the infinities, 24:00:00) is exported as the server writes
// it and imported back into an identical table as the very value, in the
// binary COPY format (a session in UTC) and in the text one (in Berlin,
// whose offsets before 1893 have seconds); what the server would refuse
// fails its record saying why.
TEST(PostgresCli, DatesBeyondADateTimeRoundTripAsTheServerWritesThem) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  const std::string a = schema.Table("a");
  const std::string b = schema.Table("b");
  schema.Exec("CREATE TABLE " + a + " (id int, d date, t time, ts timestamp, tz timestamptz); " +
              "CREATE TABLE " + b + " (LIKE " + a + ")");
  const char* const kRows[] = {
      "'0044-03-15 BC', '24:00:00', '0001-01-01 00:00:00.5 BC', '0044-03-15 12:00:00+00 BC'",
      "'4714-11-24 BC', '00:00:00', '4714-11-24 00:00:00 BC', '4714-11-24 00:00:00+00 BC'",
      "'5874897-12-31', NULL, '294276-12-31 23:59:59.999999', '294276-12-31 23:59:59.999999+00'",
      "'10000-02-29', '23:59:59.999999', '12345-06-07 08:09:10.111213', '10000-01-01 00:00:00+00'",
      "'infinity', NULL, '-infinity', 'infinity'",
      "'-infinity', NULL, 'infinity', '-infinity'",
      "'0001-12-31 BC', NULL, '0001-12-31 23:59:59.999999 BC', '0001-01-01 00:00:00+00'",
  };
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    schema.Exec("INSERT INTO " + a + " VALUES (" + std::to_string(i) + ", " + kRows[i] + ")");
  }
  const auto texts = [&schema](const std::string& table) {
    return schema.Value("SELECT string_agg(concat_ws('|', id, d, t, ts, tz), ';' ORDER BY id) FROM " +
                        table);
  };
  for (const std::string& db : {Uri(), Uri() + "?options=-c%20TimeZone%3DEurope%2FBerlin"}) {
    SCOPED_TRACE(db);
    schema.Exec("TRUNCATE " + b);
    TRun run = Korvane({"export", dir.Path("out.csv"), "--db", db, "--table", a, "--header"});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(dir.Get("out.csv").find('"'), std::string::npos) << dir.Get("out.csv");
    run = Korvane({"import", dir.Path("out.csv"), "--db", db, "--table", b, "--header"});
    ASSERT_EQ(run.Status, 0) << run.Err << dir.Get("out.csv");
    EXPECT_EQ(texts(b), texts(a)) << dir.Get("out.csv");
  }

  const struct {
    const char* line;
    const char* reason;
  } refused[] = {
      {"2,0000-01-01,,,", "has the year 0, which the calendar does not have"},
      {"3,0000-12-31 BC,,,", "has the year 0"},
      {"4,4714-11-23 BC,,,", "the server's dates run from 4714-11-24 BC to 5874897-12-31"},
      {"5,5874898-01-01,,,", "the server's dates run from"},
      {"6,,,294277-01-01 00:00:00,", "run from 4714-11-24 BC to 294276-12-31 23:59:59.999999"},
      {"7,,,,4714-11-24 00:00:00+01 BC", "23:59:59.999999 in UTC"},
      {"8,,infinity,,", "is not laid out as hh:nn"},
      {"9,,24:00:01,,", "an hour above 23"},
  };
  std::string csv = "id,d,t,ts,tz\n1,0001-12-31 BC,24:00:00,infinity,294277-01-01 00:59:59+01\n";
  for (const auto& c : refused) csv += std::string(c.line) + "\n";
  schema.Exec("TRUNCATE " + b);
  const TRun run = Korvane({"import", dir.Put("bad.csv", csv), "--db", Uri(), "--table", b,
                            "--header", "--reject-log", dir.Path("why.txt")});
  EXPECT_EQ(run.Status, 3) << run.Err;
  EXPECT_EQ(schema.Value("SELECT concat_ws('|', id, d, t, ts, tz AT TIME ZONE 'UTC') FROM " + b),
            "1|0001-12-31 BC|24:00:00|infinity|294276-12-31 23:59:59");
  const std::string why = dir.Get("why.txt");
  for (const auto& c : refused) {
    SCOPED_TRACE(c.line);
    const std::size_t at = why.find("\"record\":" + std::string(1, c.line[0]) + ",");
    ASSERT_NE(at, std::string::npos) << why;
    const std::size_t start = why.rfind('\n', at) + 1;
    EXPECT_NE(why.substr(start, at - start).find(c.reason), std::string::npos) << why;
  }
}

// money holds amounts a hundred times beyond a currency field: exported as
// plain decimals, they load back as the very amounts, also under
// --lenient; beyond money's own range, or with more decimals than it
// keeps, a record fails saying so.
TEST(PostgresCli, MoneyBeyondACurrencyFieldRoundTrips) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  const std::string a = schema.Table("a");
  const std::string b = schema.Table("b");
  schema.Exec("CREATE TABLE " + a + " (id int, m money); CREATE TABLE " + b + " (LIKE " + a +
              "); INSERT INTO " + a +
              " VALUES (1, '92233720368547758.07'), (2, '-92233720368547758.08'),"
              " (3, '922337203685477.58'), (4, '-12.34'), (5, NULL)");
  const auto texts = [&schema](const std::string& table) {
    return schema.Value("SELECT string_agg(concat_ws('|', id, m::numeric), ';' ORDER BY id) FROM " +
                        table);
  };
  TRun run = Korvane({"export", dir.Path("out.csv"), "--db", Uri(), "--table", a});
  ASSERT_EQ(run.Status, 0) << run.Err;
  // Written as amounts are, without the quotes of a text.
  EXPECT_EQ(dir.Get("out.csv").find('"'), std::string::npos) << dir.Get("out.csv");
  for (const bool lenient : {false, true}) {
    SCOPED_TRACE(lenient ? "lenient" : "strict");
    schema.Exec("TRUNCATE " + b);
    std::vector<std::string> args{"import", dir.Path("out.csv"), "--db", Uri(), "--table", b};
    if (lenient) args.push_back("--lenient");
    run = Korvane(args);
    ASSERT_EQ(run.Status, 0) << run.Err << dir.Get("out.csv");
    EXPECT_EQ(texts(b), texts(a)) << dir.Get("out.csv");
  }

  schema.Exec("TRUNCATE " + b);
  run = Korvane({"import", dir.Put("bad.csv", "1,92233720368547758.08\n2,92233720368547758.075\n"),
                 "--db", Uri(), "--table", b});
  EXPECT_EQ(run.Status, 3) << run.Err;
  EXPECT_NE(run.Err.find("money runs from -92233720368547758.08 to 92233720368547758.07"),
            std::string::npos)
      << run.Err;
  EXPECT_NE(run.Err.find("\"92233720368547758.075\" has 3 decimals; MONEY keeps 2"),
            std::string::npos)
      << run.Err;
}

// Records of `count` with a quoted line end in each, and every 1000th key
// given again later, refused by a check on its note whichever of the two
// reaches the table first: the records spread over the blocks of every
// connection, and over every range of the file.
std::string Numbered(int count) {
  std::string text = "id,note\n";
  for (int i = 1; i <= count; ++i) {
    text += std::to_string(i) + ",\"n" + std::to_string(i) + "\nmore\"\n";
    if (i % 1000 == 999) text += std::to_string(i - 500) + ",again\n";
  }
  return text;
}

// Over 1, 2 and 7 connections every record is stored once and only once,
// the file read in as many ranges (a quoted line end at every cut), and the
// refused ones (found in several ranges) come out in the rejects file and
// the reject log exactly as a single connection writes them, also from a
// --start-record on, and from a compressed file (read on one thread, its
// records dealt out in blocks); a file of fewer records than connections
// and one of one huge record load too.
TEST(PostgresJobs, EveryRecordStoredOnceAndRefusalsAsOneConnectionReportsThem) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  struct TCase {
    std::string input;
    int jobs;
    int records;  // stored
    int ranges;
    int start = 1;
  };
  const std::string numbered = dir.Put("many.csv", Numbered(15000));
  const std::string huge =
      dir.Put("huge.csv", "id,note\n1,\"" + std::string(3 << 20, 'x') + "\n\"\n");
  const std::string few = dir.Put("few.csv", "id,note\n1,a\n2,\"b\nc\"\n3,c\n");
  const std::string packed = dir.Path("many.csv.gz");
  ASSERT_EQ(std::system(("gzip -c " + numbered + " > " + packed).c_str()), 0);
  // From record 7501 on: 7507 records, 8 of them refused.
  const std::vector<TCase> cases = {
      {numbered, 1, 15000, 1},       {numbered, 2, 15000, 2},      {numbered, 7, 15000, 7},
      {few, 7, 3, 3},                {huge, 2, 1, 1},              {packed, 3, 15000, 1},
      {numbered, 1, 7507, 1, 7501}, {numbered, 7, 7507, 7, 7501}};
  std::string rejects, log, startRejects, startLog;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const TCase& c = cases[k];
    const std::string table = schema.Table("t");
    schema.Exec("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                " (id int PRIMARY KEY, note text CHECK (note <> 'again'))");
    const TRun run = Korvane({"import", c.input, "--db", Uri(), "--table", table, "--header",
                              "--jobs", std::to_string(c.jobs), "--commit-every", "1500",
                              "--rejects", dir.Path("rej.csv"), "--reject-log",
                              dir.Path("rej.log"), "--start-record", std::to_string(c.start),
                              "--json"});
    const bool many = c.input == numbered || c.input == packed;
    EXPECT_EQ(run.Status, many ? 3 : 0) << k << run.Err;
    EXPECT_EQ(run.Err.find("--jobs"), std::string::npos) << k << run.Err;
    EXPECT_NE(run.Out.find("\"ranges\":" + std::to_string(c.ranges)), std::string::npos) << k;
    EXPECT_EQ(schema.Value("SELECT count(*) || ' ' || count(DISTINCT id) || ' ' || max(id) || "
                           "' ' || bool_and(note LIKE 'n' || id || E'\\nmore' OR id <= 3) FROM " +
                           table),
              std::to_string(c.records) + " " + std::to_string(c.records) + " " +
                  std::to_string(many ? 15000 : c.records) + " true")
        << k;
    if (c.input != numbered && c.input != packed) continue;
    std::string& wantRejects = c.start == 1 ? rejects : startRejects;
    std::string& wantLog = c.start == 1 ? log : startLog;
    if (c.jobs == 1) {
      wantRejects = dir.Get("rej.csv");
      wantLog = dir.Get("rej.log");
      EXPECT_NE(wantLog.find(c.start == 1 ? "\"line\":2000," : "\"line\":16007,"),
                std::string::npos)
          << wantLog.substr(0, 300);
    } else {
      EXPECT_EQ(dir.Get("rej.csv"), wantRejects) << k;
      EXPECT_EQ(dir.Get("rej.log"), wantLog) << k;
    }
  }
}

// Keys given twice across ranges: a later range repeating a key of the
// first range's waits for the first range's commit, which must not wait for
// the later range's end; two ranges each repeating a key the other holds
// uncommitted wait on each other until the server ends one's statement,
// whose rows are sent again. Either way each repeated record is refused as
// a duplicate, as over one connection. (The lock timeout turns a wait for
// ever into a failure of the test.)
TEST(PostgresJobs, KeysRepeatedAcrossRangesAreRefusedAsDuplicates) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  // Rows are sent in pieces of 4 MiB: ranges of three pieces each load at
  // the same time, whatever the machine's pace.
  const auto records = [](int from, int to, std::size_t size = 1) {
    std::string text;
    const std::string note(size, 'n');
    for (int i = from; i <= to; ++i) text += std::to_string(i) + "," + note + "\n";
    return text;
  };
  const struct {
    std::string Text;
    int Refused;
  } cases[] = {
      {records(1, 6000) + "1,again\n", 1},
      {records(1, 6000, 2000) + "6002,again\n" + records(6001, 12000, 2000) + "1,again\n", 2},
  };
  for (const auto& c : cases) {
    const std::string input = dir.Put("again.csv", "id,note\n" + c.Text);
    const std::string table = schema.Table("t");
    schema.Exec("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                " (id int PRIMARY KEY, note text)");
    const TRun run =
        Korvane({"import", input, "--db", Uri() + "?options=-c%20lock_timeout%3D20000",
                 "--table", table, "--header", "--jobs", "2", "--json"});
    EXPECT_EQ(run.Status, 3) << run.Err;
    EXPECT_NE(run.Out.find("\"ranges\":2"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("\"rejected\":{\"refused\":" + std::to_string(c.Refused) + "}"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Err.find(") already exists"), std::string::npos) << run.Err;
    EXPECT_EQ(schema.Value("SELECT count(*) - count(DISTINCT id) || ' ' || count(*) FROM " + table),
              "0 " + std::to_string(c.Refused == 1 ? 6000 : 12000));
  }
}

// Dealt out (a compressed file in blocks, a keyed load by key), a record
// repeating the value of a unique column that another connection holds
// uncommitted waits for that connection's commit, which must come although
// the reader, its next block for the waiting connection not taken, sends
// the other nothing more: each repeat is refused, the rest stored. (The
// lock timeout turns a wait for ever into a failure of the test.)
TEST(PostgresJobs, DealtRecordsRepeatingAUniqueValueHeldByAnotherConnectionAreRefused) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  // Codes 1-4 again under new ids, in the second block: their rows are
  // elsewhere, by block and (by the odds of four keys) by key.
  std::string text = "id,code\n";
  for (int i = 1; i <= 40000; ++i) {
    text += std::to_string(i) + "," + std::to_string(i) + "\n";
    if (i == 3000) {
      for (int k = 1; k <= 4; ++k) text += std::to_string(40000 + k) + "," + std::to_string(k) + "\n";
    }
  }
  const std::string plain = dir.Put("codes.csv", text);
  const std::string packed = dir.Path("codes.csv.gz");
  ASSERT_EQ(std::system(("gzip -c " + plain + " > " + packed).c_str()), 0);
  for (const auto& [input, mode] : {std::pair{packed, "append"}, {plain, "upsert"}}) {
    SCOPED_TRACE(mode);
    const std::string table = schema.Table("t");
    schema.Exec("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                " (id int PRIMARY KEY, code int UNIQUE)");
    const TRun run =
        Korvane({"import", input, "--db", Uri() + "?options=-c%20lock_timeout%3D20000",
                 "--table", table, "--header", "--jobs", "2", "--mode", mode, "--json"});
    EXPECT_EQ(run.Status, 3) << run.Err;
    EXPECT_NE(run.Out.find("\"rejected\":{\"refused\":4}"), std::string::npos) << run.Out;
    EXPECT_EQ(schema.Value("SELECT count(*) || ' ' || count(DISTINCT code) FROM " + table),
              "40000 40000");
  }
}

// A keyed load over several connections does what it does over one: keys
// given again more than a block apart, records the table refuses on every
// connection, rows the table held before. The table, the --json outcome
// (counts, refusals in the file's order) and the rejects file are those of
// one connection.
TEST(PostgresJobs, KeyedLoadsOverSeveralConnectionsEndAsOverOne) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  std::string text = "id,v\n";
  for (int i = 1; i <= 9000; ++i) {
    // Refused: some first records of their keys.
    text += std::to_string(i % 2500 + 1) + "," + std::to_string(i % 97 == 0 && i < 2400 ? -i : i) +
            "\n";
  }
  const std::string input = dir.Put("keys.csv", text);
  const std::string table = schema.Table("t");
  // A partitioned table's rows show no xmax, which tells a merge's new
  // rows from those it updated on a plain one.
  const std::pair<const char*, const char*> runs[] = {
      {"", "1"}, {"", "2"}, {"", "3"}, {" PARTITION BY RANGE (id)", "2"}};
  for (const char* mode : {"replace", "upsert", "skip"}) {
    std::string want[3];
    for (const auto& [partitioned, jobs] : runs) {
      SCOPED_TRACE(std::string(mode) + " --jobs " + jobs + partitioned);
      schema.Exec("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                  " (id int PRIMARY KEY, v int CHECK (v >= 0))" + partitioned);
      if (*partitioned != '\0') {
        schema.Exec("CREATE TABLE " + schema.Table("t_low") + " PARTITION OF " + table +
                    " FOR VALUES FROM (MINVALUE) TO (1000); CREATE TABLE " +
                    schema.Table("t_high") + " PARTITION OF " + table +
                    " FOR VALUES FROM (1000) TO (MAXVALUE)");
      }
      schema.Exec("INSERT INTO " + table + " SELECT g, 0 FROM generate_series(2400, 2600) g");
      const TRun run = Korvane({"import", input, "--db", Uri(), "--table", table, "--header",
                                "--mode", mode, "--jobs", jobs, "--rejects",
                                dir.Path("rej.csv"), "--json"});
      EXPECT_EQ(run.Status, 3) << run.Err;
      std::string got[3] = {
          schema.Value("SELECT count(*) || ' ' || md5(string_agg(id || ':' || v, ',' ORDER BY "
                       "id)) FROM " + table),
          run.Out, dir.Get("rej.csv")};
      // A refusal names the partition that refused the row.
      for (const std::string part : {"_low\\\"", "_high\\\""}) {
        for (std::size_t at; (at = got[1].find(part)) != std::string::npos;) {
          got[1].erase(at, part.size() - 2);
        }
      }
      for (int k = 0; k < 3; ++k) {
        if (std::string_view(jobs) == "1") {
          want[k] = got[k];
        } else {
          EXPECT_EQ(got[k], want[k]) << k;
        }
      }
    }
  }
}

// A deferrable key is no arbiter for ON CONFLICT, and a deferred one would
// let a key repeated in the file in twice, to be refused at the commit:
// such keys load as others do, over one connection or several.
TEST(PostgresJobs, DeferrableKeysLoadAsOthers) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  const std::string input = dir.Put("in.csv", "id,v\n1,x\n2,y\n2,z\n3,w\n");
  const std::string table = schema.Table("t");
  const struct {
    const char* Mode;
    const char* Rows;
    const char* Says;
  } cases[] = {
      {"upsert", "1:x 2:z 3:w", "2 inserted, 2 updated, 0 skipped, 0 failed"},
      {"skip", "1:a 2:y 3:w", "2 inserted, 0 updated, 2 skipped, 0 failed"},
  };
  for (const char* key : {"PRIMARY KEY DEFERRABLE", "UNIQUE DEFERRABLE INITIALLY DEFERRED"}) {
    for (const auto& c : cases) {
      for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string(key) + " " + c.Mode + " --jobs " + jobs);
        schema.Exec("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (id int " +
                    key + ", v text); INSERT INTO " + table + " VALUES (1, 'a')");
        const TRun run = Korvane({"import", input, "--db", Uri(), "--table", table, "--header",
                                  "--mode", c.Mode, "--jobs", jobs});
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
        EXPECT_EQ(schema.Value("SELECT string_agg(id || ':' || v, ' ' ORDER BY id) FROM " + table),
                  c.Rows);
      }
    }
  }
}

// --jobs auto loads over as many connections as the server's
// max_parallel_workers or the client's cores, whichever are fewer.
TEST(PostgresJobs, AutoTakesTheFewerOfTheServersWorkersAndTheClientsCores) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  const std::string input = dir.Put("many.csv", Numbered(3000));
  const auto cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (const int workers : {1, 2, 64}) {
    const std::string table = schema.Table("auto" + std::to_string(workers));
    schema.Exec("CREATE TABLE " + table + " (id int, note text)");
    const TRun run =
        Korvane({"import", input, "--db",
                 Uri() + "?options=-cmax_parallel_workers%3D" + std::to_string(workers), "--table",
                 table, "--header", "--jobs", "auto", "--json"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("\"ranges\":" + std::to_string(std::min(workers, cores))),
              std::string::npos)
        << workers << run.Out;
  }
}

// --jobs auto loads over one connection what must go over one: a truncate
// (every range would empty the table, each one after the others' commits),
// a keyed mode, --atomic (the ranges would commit apart from its
// transaction).
TEST(PostgresJobs, AutoLoadsOverOneConnectionWhatMustGoOverOne) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  const std::string input = dir.Put("many.csv", Numbered(3000));
  const std::string table = schema.Table("one");
  schema.Exec("CREATE TABLE " + table + " (id int, note text CHECK (note <> 'n2999\nmore'))");
  const struct {
    std::vector<std::string> Options;
    int Status;
    const char* Says;
    const char* Count;  // rows in the table, which holds one before (3003 records, 1 refused)
  } cases[] = {
      {{"--mode", "truncate"}, 3, "--jobs auto: --mode truncate loads over one connection", "3002"},
      {{"--atomic"}, 1, "--jobs auto: --atomic loads over one connection", "1"},
  };
  for (const auto& c : cases) {
    schema.Exec("DELETE FROM " + table + "; INSERT INTO " + table + " VALUES (0, 'old')");
    std::vector<std::string> args = {
        "import",  input,   "--db",     Uri() + "?options=-cmax_parallel_workers%3D2",
        "--table", table,   "--header", "--jobs",
        "auto",    "--json"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    const TRun run = Korvane(args);
    EXPECT_EQ(run.Status, c.Status) << run.Err;
    EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
    EXPECT_NE(run.Out.find("\"ranges\":1"), std::string::npos) << run.Out;
    EXPECT_EQ(schema.Value("SELECT count(*) FROM " + table), c.Count) << run.Err;
  }
}

// A server that lets the run open fewer connections than --jobs asks: the
// run loads over those it has, saying so, down to one with the records
// dealt out; every record is stored once.
TEST(PostgresJobs, FewerConnectionsThanAskedLoadOverThoseOpened) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  const std::string input = dir.Put("many.csv", Numbered(3000));
  const char* port = std::getenv("KORVANE_TEST_POSTGRES_PORT");
  const struct {
    int limit;
    const char* opened;
    const char* then;
  } cases[] = {
      {2, "--jobs 3: 2 of 3 connections could be opened (cannot connect", "): loading over 2\n"},
      {1, "--jobs 3: 1 of 3 connections could be opened (cannot connect",
       "): the records are read on one thread and dealt out\n"},
  };
  for (const auto& c : cases) {
    // A role of its own: the connections of the case before may still be
    // ending.
    const std::string role =
        "korvane_limited_" + std::to_string(::getpid()) + "_" + std::to_string(c.limit);
    const std::string table = schema.Table("limit" + std::to_string(c.limit));
    schema.Exec("CREATE ROLE " + role + " LOGIN CONNECTION LIMIT " + std::to_string(c.limit) +
                "; GRANT USAGE ON SCHEMA " + schema.Name() + " TO " + role + "; CREATE TABLE " +
                table + " (id int, note text); GRANT SELECT, INSERT ON " + table + " TO " + role);
    const TRun run = Korvane({"import", input, "--db",
                              "postgresql://" + role + "@127.0.0.1:" +
                                  std::string(port ? port : "5432") + "/postgres",
                              "--table", table, "--header", "--jobs", "3"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Err.find(c.opened), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find(c.then), std::string::npos) << run.Err;
    EXPECT_EQ(schema.Value("SELECT count(*) || ' ' || count(DISTINCT id) FROM " + table),
              "3003 3000");
    schema.Exec("DROP OWNED BY " + role + "; DROP ROLE " + role);
  }
}

// A table read over several connections comes out byte for byte as over
// one (in the order of its pages, holes of deleted rows and all), or in
// another order with --unordered; a query is read over one connection.
TEST(PostgresJobs, ExportsAreTheSingleConnectionExport) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  const std::string table = schema.Table("pages");
  schema.Exec("CREATE TABLE " + table +
              " AS SELECT g AS id, 'row ' || g || repeat('x', g % 50) AS note, g * 0.5 AS half "
              "FROM generate_series(1, 6000) g; DELETE FROM " +
              table + " WHERE id % 7 = 3; UPDATE " + table + " SET note = 'moved' WHERE id % 11 = 0");
  const auto exported = [&](std::vector<std::string> extra) {
    std::vector<std::string> args{"export", dir.Path("out.csv"), "--db", Uri(), "--table", table};
    args.insert(args.end(), extra.begin(), extra.end());
    const TRun run = Korvane(args);
    EXPECT_EQ(run.Status, 0) << run.Err;
    return std::make_pair(dir.Get("out.csv"), run.Err);
  };
  const std::string one = exported({}).first;
  ASSERT_GT(one.size(), 100000u);
  // The lines are formatted on a second thread only where a processor is
  // left for it beside the caller's and the server's (on this machine) for
  // each connection reading the table.
  const unsigned cores = std::thread::hardware_concurrency();
  for (const unsigned jobs : {1u, 2u}) {
    const std::uint64_t batches = HandOffBatches(THandOff::hoFormatAhead);
    EXPECT_EQ(exported({"--jobs", std::to_string(jobs)}).first, one);
    EXPECT_EQ(HandOffBatches(THandOff::hoFormatAhead) > batches, cores >= 2 + jobs) << jobs;
  }
  for (const char* jobs : {"2", "7", "auto"}) {
    const auto [text, err] = exported({"--jobs", jobs});
    EXPECT_EQ(text == one, true) << jobs;
    EXPECT_EQ(err, "") << jobs;
  }
  const auto sorted = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_EQ(sorted(exported({"--jobs", "3", "--unordered"}).first), sorted(one));
  const TRun query = Korvane({"export", dir.Path("n.csv"), "--db", Uri(), "--query",
                              "SELECT count(*) FROM " + table, "--jobs", "2"});
  EXPECT_EQ(dir.Get("n.csv"), "5143\n");
  EXPECT_NE(query.Err.find("--jobs 2: a query: read over one connection"), std::string::npos)
      << query.Err;
}

// COPY reads a plain table alone: a view, a materialized view and a
// partitioned table export their rows all the same, and an import into a
// view is refused as read-only.
TEST(PostgresJobs, ViewsAndPartitionedTablesExportTheirRows) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  const std::string base = schema.Table("base");
  schema.Exec("CREATE TABLE " + base + " (id int, note text); INSERT INTO " + base +
              " VALUES (1, 'a'), (2, 'b')");
  const std::string p = schema.Table("p");
  const std::pair<std::string, std::string> made[] = {
      {schema.Table("v"), "CREATE VIEW " + schema.Table("v") + " AS SELECT * FROM " + base},
      {schema.Table("m"),
       "CREATE MATERIALIZED VIEW " + schema.Table("m") + " AS SELECT * FROM " + base},
      {p, "CREATE TABLE " + p + " (id int, note text) PARTITION BY RANGE (id); CREATE TABLE " +
              schema.Table("p1") + " PARTITION OF " + p + " FOR VALUES FROM (0) TO (10); " +
              "INSERT INTO " + p + " SELECT * FROM " + base},
  };
  for (const auto& [table, definition] : made) {
    schema.Exec(definition);
    for (const char* jobs : {"1", "2"}) {
      SCOPED_TRACE(table + " --jobs " + jobs);
      const TRun run =
          Korvane({"export", dir.Path("out.csv"), "--db", Uri(), "--table", table, "--jobs", jobs});
      EXPECT_EQ(run.Status, 0) << run.Err;
      EXPECT_EQ(dir.Get("out.csv"), "1,\"a\"\n2,\"b\"\n");
    }
  }
  const TRun into = Korvane({"import", dir.Put("in.csv", "3,c\n"), "--db", Uri(), "--table",
                             schema.Table("v")});
  EXPECT_EQ(into.Status, 2) << into.Err;
  EXPECT_NE(into.Err.find("is read-only (a view"), std::string::npos) << into.Err;
}

// A server that cannot share a snapshot, or read a range of pages (here:
// the names the reading uses stand for something else on its search path,
// as on an engine lacking them), is found at the start: the table is read
// over one connection, the run says why, and the export is the same.
TEST(PostgresJobs, AServerLackingWhatRangesNeedIsReadOverOneConnection) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  const std::string table = schema.Table("pages");
  schema.Exec("CREATE TABLE " + table +
              " AS SELECT g AS id, repeat('x', 100) AS note FROM generate_series(1, 5000) g");
  ASSERT_EQ(Korvane({"export", dir.Path("one.csv"), "--db", Uri(), "--table", table}).Status, 0);
  const std::string lacking = Uri() + "?options=-csearch_path%3D" + schema.Name() + ",pg_catalog";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CREATE FUNCTION " + schema.Name() +
           ".pg_export_snapshot() RETURNS text LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
           "'no snapshots here'; END $$",
       "--jobs 2: the server cannot share a snapshot between connections (no snapshots here"},
      {"DROP FUNCTION " + schema.Name() + ".pg_export_snapshot(); CREATE DOMAIN " + schema.Name() +
           ".tid AS int",
       "--jobs 2: the server cannot copy a range of a table's pages (invalid input syntax"},
  };
  for (const auto& [lack, why] : cases) {
    schema.Exec(lack);
    const TRun run =
        Korvane({"export", dir.Path("two.csv"), "--db", lacking, "--table", table, "--jobs", "2"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Err.find(why), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("): read over one connection"), std::string::npos) << run.Err;
    EXPECT_EQ(dir.Get("two.csv") == dir.Get("one.csv"), true) << why;
  }
}

// What --jobs cannot do is refused before anything is read.
TEST(PostgresJobs, CombinationsThatCannotRunAreUsageErrors) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  const std::string input = dir.Put("p.csv", "id,note\n1,a\n");
  const std::string table = schema.Table("t");
  schema.Exec("CREATE TABLE " + table + " (id int PRIMARY KEY, note text)");
  const std::string sqlite = dir.Path("s.db");
  const std::string unknown = dir.Put("u.csv", "id,nosuch\n1,a\n2,b\n3,c\n");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"import", unknown, "--db", Uri(), "--table", table, "--header", "--jobs", "2"},
       "names a field the dataset does not have: \"nosuch\""},
      {{"import", input, "--db", Uri(), "--table", table, "--jobs", "0"},
       "--jobs '0': give a number of connections, 1 or more, or auto"},
      {{"import", input, "--db", Uri(), "--table", table, "--jobs", "2x"}, "--jobs '2x'"},
      {{"import", input, "--db", Uri(), "--table", table, "--jobs", "2", "--atomic"},
       "--atomic keeps the whole import in one transaction"},
      {{"import", input, "--db", Uri(), "--table", table, "--jobs", "2", "--mode", "truncate"},
       "--mode truncate loads over one connection"},
      {{"import", input, "--db", sqlite, "--table", "t", "--create", "--jobs", "2"},
       "--jobs 2: a SQLite database takes one writer at a time"},
      {{"export", dir.Path("o.csv"), "--db", sqlite, "--table", "t", "--jobs", "4"},
       "--jobs 4: a SQLite database"},
  };
  for (const auto& [args, message] : cases) {
    const TRun run = Korvane(args);
    EXPECT_EQ(run.Status, 2) << message;
    EXPECT_NE(run.Err.find(message), std::string::npos) << run.Err;
    // Nothing ran: no counts.
    EXPECT_EQ(run.Err.find("records stored"), std::string::npos) << run.Err;
  }
  EXPECT_EQ(schema.Value("SELECT count(*) FROM " + table), "0");
}

// The sum of "--jobs 3: records committed by connection: 120000 (1),
// 120000 (2, failed), ..." over its three connections; empty without it.
std::string CommittedByConnection(const std::string& err) {
  const std::size_t by = err.find("--jobs 3: records committed by connection: ");
  if (by == std::string::npos) return "";
  const std::string line = err.substr(by, err.find('\n', by) - by);
  // Each count is a run of digits followed by " (" and the connection's number.
  std::int64_t sum = 0;
  int jobs = 0;
  for (std::size_t i = 0; i < line.size();) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
    if (line.compare(end, 2, " (") == 0 && end + 2 < line.size() &&
        std::isdigit(static_cast<unsigned char>(line[end + 2]))) {
      sum += std::stoll(line.substr(i, end - i));
      ++jobs;
    }
    i = end;
  }
  return jobs == 3 ? std::to_string(sum) : "";
}

// A run over several connections stopped from outside, its records coming
// down a pipe: by Ctrl-C it commits every record read and says where
// --start-record goes on, which completes the load without a duplicate; by
// a lost connection, or all of them lost at once (a server gone), it fails,
// the others keeping what they were given. Either way the counts it gives,
// in all and by connection, are the table's.
TEST(PostgresJobs, InterruptedOrCutRunsSayWhatTheTableHolds) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  std::string text;
  for (int i = 1; i <= 60000; ++i) text += std::to_string(i) + ",\"r\n" + std::to_string(i) + "\"\n";
  const std::string whole = dir.Put("whole.csv", text);
  const std::size_t half = text.find("\n30001,") + 1;
  enum { kInterrupt, kCutOne, kCutAll };
  for (const int how : {kInterrupt, kCutOne, kCutAll}) {
    const bool interrupt = how == kInterrupt;
    const std::string table = schema.Table("cut" + std::to_string(how));
    schema.Exec("CREATE TABLE " + table + " (id int PRIMARY KEY, note text)");
    const std::string input = dir.Path("p" + std::to_string(how));
    // Every connection of the run, idle or not, by the name it gives.
    const std::string app = "korvane_cut_" + std::to_string(::getpid());
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    const int pipe = ::open(input.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    std::atomic<bool> finished = false;
    std::thread feeder([&] {
      const auto send = [&](std::size_t from, std::size_t to) {
        while (from < to && !finished) {
          const ssize_t n = ::write(pipe, text.data() + from, to - from);
          if (n > 0) {
            from += static_cast<std::size_t>(n);
          } else if (n < 0 && errno != EAGAIN) {
            return;
          } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }
      };
      send(0, half);
      // Once a group is in: the signal, or one connection's end.
      for (int tries = 0; tries < 4000; ++tries) {
        if (std::stoi(schema.Value("SELECT count(*) FROM " + table)) >= 5000) {
          if (interrupt) {
            ::kill(::getpid(), SIGINT);
            break;
          }
          const std::string loaders =
              how == kCutOne ? "SELECT pid FROM pg_stat_activity WHERE pid <> pg_backend_pid() "
                               "AND query LIKE '%" + table + "%FROM STDIN%' LIMIT 1"
                             : "SELECT pid FROM pg_stat_activity WHERE application_name = '" +
                                   app + "'";
          if (schema.Value("SELECT coalesce(bool_or(pg_terminate_backend(pid)), false) FROM (" +
                           loaders + ") p") == "t") {
            break;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      send(half, text.size());
      ::close(pipe);
    });
    const TRun run = Korvane({"import", input, "--db", Uri() + "?application_name=" + app,
                              "--table", table, "--header", "0",
                              "-s", ",", "-q", "\"", "--jobs", "3", "--commit-every", "2500"});
    finished = true;
    feeder.join();
    const std::string count = schema.Value("SELECT count(*) FROM " + table);
    if (interrupt) {
      EXPECT_EQ(run.Status, 130) << run.Err;
      EXPECT_NE(run.Err.find("interrupted; " + count + " records are stored; the first record "
                             "not stored is record " +
                             std::to_string(std::stoi(count) + 1)),
                std::string::npos)
          << run.Err;
      EXPECT_EQ(schema.Value("SELECT max(id) FROM " + table), count);
      EXPECT_EQ(CommittedByConnection(run.Err), count) << run.Err;
      const TRun rest =
          Korvane({"import", whole, "--db", Uri(), "--table", table, "--header", "0", "--jobs",
                   "3", "--start-record", std::to_string(std::stoi(count) + 1)});
      EXPECT_EQ(rest.Status, 0) << rest.Err;
      EXPECT_EQ(schema.Value("SELECT count(DISTINCT id) || ' ' || count(*) FROM " + table),
                "60000 60000");
    } else {
      EXPECT_EQ(run.Status, 1) << run.Err;
      EXPECT_NE(run.Err.find("the connection to the server was lost"), std::string::npos)
          << run.Err;
      EXPECT_NE(run.Err.find(", " + count + " records are committed"), std::string::npos)
          << run.Err;
      EXPECT_EQ(CommittedByConnection(run.Err), count) << run.Err;
    }
  }
}


// "records stored by range: A (1, failed), B (2); T in all": each range's
// count and whether it failed; empty without the line or when T is not the
// sum.
std::vector<std::pair<std::int64_t, bool>> StoredByRange(const std::string& err) {
  const std::size_t by = err.find("records stored by range: ");
  if (by == std::string::npos) return {};
  std::istringstream in(err.substr(by + 25, err.find('\n', by) - by - 25));
  std::vector<std::pair<std::int64_t, bool>> ranges;
  std::int64_t sum = 0;
  for (std::string item; std::getline(in, item, ')');) {
    const std::size_t all = item.find("; ");
    if (all != std::string::npos) {
      if (std::stoll(item.substr(all + 2)) != sum) return {};
      return ranges;
    }
    const std::size_t digit = item.find_first_of("0123456789");
    if (digit == std::string::npos) return {};
    ranges.emplace_back(std::stoll(item.substr(digit)), item.ends_with("failed"));
    sum += ranges.back().first;
  }
  return {};
}

// A connection that goes (ended by its server mid-run, at its last commit,
// or with every other connection of the run) fails a run cut into ranges:
// the run says which range failed and what each range stored, and the table
// holds exactly those records, each range's first ones, once; the failed
// range's are whole groups. A trigger ends the connection at a given record, so the failure
// always falls where the case puts it.
TEST(PostgresJobs, ALostConnectionFailsARangedRunSayingWhatEachRangeStored) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  std::string text;
  for (int i = 1; i <= 20000; ++i) text += std::to_string(i) + ",\"r\n" + std::to_string(i) + "\"\n";
  const std::string input = dir.Put("whole.csv", text);
  const std::string app = "korvane_lost_" + std::to_string(::getpid());
  const std::string self = "pg_terminate_backend(pg_backend_pid())";
  const std::string all = "pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" + app + "'";
  struct TCase {
    const char* name;
    int id;             // the record whose insert (or commit) ends the connection
    bool atCommit;      // when its transaction commits
    std::string ended;  // the statement that ends it
    int commitEvery;
    std::size_t failedRange;
  } const cases[] = {
      {"range 1 mid-run", 5200, false, self, 500, 0},
      {"range 2 mid-run", 15200, false, self, 500, 1},
      // One group per range: range 1's only commit is its last, after its records were read.
      {"range 1 at its last commit", 5, true, self, 100000, 0},
      {"every connection", 5200, false, all, 500, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = schema.Table("lost");
    const std::string end = schema.Name() + ".lost_end";
    schema.Exec("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                " (id int, note text); CREATE OR REPLACE FUNCTION " + end +
                "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.id = " +
                std::to_string(c.id) + " THEN PERFORM " + c.ended +
                "; END IF; RETURN NEW; END $$; CREATE " + (c.atCommit ? "CONSTRAINT " : "") +
                "TRIGGER lost_end AFTER INSERT ON " + table +
                (c.atCommit ? " DEFERRABLE INITIALLY DEFERRED" : "") +
                " FOR EACH ROW EXECUTE FUNCTION " + end + "()");
    const TRun run = Korvane({"import", input, "--db", Uri() + "?application_name=" + app,
                              "--table", table, "--header", "0", "-s", ",", "-q", "\"", "--jobs",
                              "2", "--commit-every", std::to_string(c.commitEvery)});
    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_NE(run.Err.find("Error: range " + std::to_string(c.failedRange + 1) +
                           " of 2: the connection to the server was lost"),
              std::string::npos)
        << run.Err;
    const auto ranges = StoredByRange(run.Err);
    ASSERT_EQ(ranges.size(), 2u) << run.Err;
    EXPECT_TRUE(ranges[c.failedRange].second) << run.Err;
    EXPECT_EQ(ranges[c.failedRange].first % c.commitEvery, 0) << run.Err;
    // Range 1 holds records 1 on, range 2 a run of records after them.
    const std::string first = std::to_string(ranges[0].first);
    EXPECT_EQ(schema.Value("SELECT count(*) || ' ' || count(DISTINCT id) || ' ' || "
                           "coalesce(max(id), 0) FROM " + table + " WHERE id <= " + first),
              first + " " + first + " " + first);
    const std::string second = std::to_string(ranges[1].first);
    EXPECT_EQ(schema.Value("SELECT count(*) || ' ' || count(DISTINCT id) || ' ' || "
                           "coalesce(max(id) - min(id) + 1, 0) FROM " + table + " WHERE id > " +
                           first),
              second + " " + second + " " + second);
    // The failure is the range's own: no count of the whole run joins it,
    // and what the range committed is said once.
    const std::size_t error = run.Err.find("Error: ");
    const std::string failure = run.Err.substr(error, run.Err.find('\n', error) - error);
    const std::size_t committed = failure.find(" committed");
    EXPECT_NE(committed, std::string::npos) << failure;
    EXPECT_EQ(failure.find(" committed", committed + 1), std::string::npos) << failure;
    EXPECT_EQ(failure.find(" stored before"), std::string::npos) << failure;
    EXPECT_EQ(failure.find(" in the table"), std::string::npos) << failure;
    // A range the failure stopped names the first record it did not store.
    const std::string stopped = "2, stopped before record ";
    if (const std::size_t at = run.Err.find(stopped); at != std::string::npos) {
      EXPECT_EQ(run.Err.substr(at + stopped.size(), run.Err.find(')', at) - at - stopped.size()),
                schema.Value("SELECT max(id) + 1 FROM " + table + " WHERE id > " + first));
    }
  }
}

// A plain file cut into ranges, stopped by Ctrl-C: each range stops where it
// was, and the records the run names as not stored are exactly those the
// table lacks; the counts by range add up to the table's.
TEST(PostgresJobs, InterruptedRangesNameTheRecordsNotStored) {
  KORVANE_NEED_POSTGRES(conn);
  TScratchSchema schema(conn);
  TTempDir dir;
  constexpr int kRecords = 300000;
  std::string text;
  for (int i = 1; i <= kRecords; ++i) text += std::to_string(i) + ",\"r\n" + std::to_string(i) + "\"\n";
  const std::string input = dir.Put("whole.csv", text);
  const std::string table = schema.Table("ranges");
  schema.Exec("CREATE TABLE " + table + " (id int PRIMARY KEY, note text)");
  std::atomic<bool> finished = false;
  std::thread stopper([&] {
    while (!finished) {
      if (std::stoi(schema.Value("SELECT count(*) FROM " + table)) >= 5000) {
        ::kill(::getpid(), SIGINT);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const TRun run = Korvane({"import", input, "--db", Uri(), "--table", table, "--header", "0",
                            "-s", ",", "-q", "\"", "--jobs", "3", "--commit-every", "2500"});
  finished = true;
  stopper.join();
  const std::string count = schema.Value("SELECT count(*) FROM " + table);
  ASSERT_EQ(run.Status, 130) << run.Err;
  EXPECT_NE(run.Err.find("interrupted; " + count + " records are stored"), std::string::npos)
      << run.Err;
  // "records stored by range: A (1), B (2), C (3)" adds up to the table's.
  const std::size_t by = run.Err.find("--jobs 3: records stored by range: ");
  ASSERT_NE(by, std::string::npos) << run.Err;
  std::istringstream counts(run.Err.substr(by + 35, run.Err.find('\n', by) - by - 35));
  std::int64_t sum = 0;
  for (std::string item; std::getline(counts, item, ',');) sum += std::stoll(item);
  EXPECT_EQ(std::to_string(sum), count);
  // "not stored: records A-B (from line A), C to the end (from line C)"
  // (record numbers are ids here): none of them is in the table, and they
  // are every record it lacks.
  const std::size_t gaps = run.Err.find("not stored: records ");
  if (gaps == std::string::npos) {
    // Only the last range stopped short: --start-record completes the load.
    EXPECT_NE(run.Err.find("--start-record"), std::string::npos) << run.Err;
    return;
  }
  std::int64_t missing = 0;
  std::istringstream named(run.Err.substr(gaps + 20, run.Err.find('\n', gaps) - gaps - 20));
  for (std::string item; std::getline(named, item, ')');) {
    const std::size_t digit = item.find_first_of("0123456789");
    if (digit == std::string::npos || item.find("(from line") == std::string::npos) break;
    const std::int64_t first = std::stoll(item.substr(digit));
    const std::size_t dash = item.find('-', digit);
    const std::int64_t last = item.find("to the end") != std::string::npos ? kRecords
                              : dash != std::string::npos && dash < item.find(" (")
                                  ? std::stoll(item.substr(dash + 1))
                                  : first;
    EXPECT_EQ(schema.Value("SELECT count(*) FROM " + table + " WHERE id BETWEEN " +
                           std::to_string(first) + " AND " + std::to_string(last)),
              "0")
        << item;
    missing += last - first + 1;
  }
  EXPECT_EQ(std::to_string(kRecords - missing), count) << run.Err;
}

}  // namespace
}  // namespace korvane
