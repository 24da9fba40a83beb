// The korvane command against a PostgreSQL server: --db postgresql://...
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/korvane_cli.h"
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

TEST(PostgresCli, ServerProblemsAreUsageErrorsOnOneLine) {
  KORVANE_NEED_POSTGRES(conn);
  TTempDir dir;
  const std::string input = dir.Put("p.csv", People(2));
  const char* port = std::getenv("KORVANE_TEST_POSTGRES_PORT");
  const struct {
    std::string uri;
    const char* reason;
  } cases[] = {
      {Uri("no_such_database"), "database \"no_such_database\" does not exist"},
      {"postgresql://u:Pa55word@127.0.0.1:1/db?connect_timeout=3", "Connection refused"},
      {"postgres://no_such_role:Pa55word@127.0.0.1:" + std::string(port ? port : "5432") +
           "/postgres",
       "role \"no_such_role\" does not exist"},
  };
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
  const std::string input = dir.Put("p.csv", People(300000));
  const std::string table = schema.Table("gone");
  schema.Exec("CREATE TABLE " + table +
              " (id int, name text, amount numeric, born date, active bool)");
  std::atomic<bool> done = false;
  // Ends the import's connection (found by its table) once a transaction
  // is in.
  std::thread killer([&] {
    while (!done) {
      if (std::stoi(schema.Value("SELECT count(*) FROM " + table)) >= 20000 &&
          schema.Value("SELECT coalesce(bool_or(pg_terminate_backend(pid)), false) FROM "
                       "pg_stat_activity WHERE pid <> pg_backend_pid() AND query LIKE '%" +
                       table + "%'") == "t") {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const TRun run = Korvane(
      {"import", input, "--db", Uri(), "--table", table, "--header", "--commit-every", "20000"});
  done = true;
  killer.join();
  EXPECT_EQ(run.Status, 1) << run.Err;
  const std::string count = schema.Value("SELECT count(*) FROM " + table);
  EXPECT_EQ(std::stoi(count) % 20000, 0) << count;
  EXPECT_NE(run.Err.find("; " + count + " records were committed"), std::string::npos) << run.Err;
}

}  // namespace
}  // namespace korvane
