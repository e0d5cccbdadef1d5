// The file plug-in reaches exactly the files a dialog handed out during the
// run; "..", "." and symbolic links never widen that, and writes replace a file
// in one step.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "plugins/plugins.hpp"

namespace {

namespace fsys = std::filesystem;
using namespace kinetrix::shell;
using namespace kinetrix::shell::plugins;

// Answers each file dialog with the next scripted choice ({} = cancelled).
class ScriptedDialogs : public DialogBackend {
 public:
  // Each call records the request and calls done before returning, so a plugin's reply arrives
  // inside invoke. An empty queue answers with an empty list, the same as a scripted cancel ({}).
  void choose(const FileDialogRequest& request, std::function<void(std::vector<std::string>)> done) override {
    requests.push_back(request);
    auto next = choices.empty() ? std::vector<std::string>{} : choices.front();
    if (!choices.empty()) choices.pop_front();
    done(next);
  }
  // Answers with the cancel label when the request has one and with the ok label otherwise. A
  // message with buttons {"ok": "Install", "cancel": "Later"} therefore reads "Later".
  void message(const MessageRequest& request, std::function<void(std::string)> done) override {
    messages.push_back(request);
    done(request.cancel_label.value_or(request.ok_label));
  }
  // Consumed front first by choose. Tests push one entry right before each dialog call they expect
  // to be answered.
  std::deque<std::vector<std::string>> choices;
  std::vector<FileDialogRequest> requests;
  std::vector<MessageRequest> messages;
};

// Reads the whole file as bytes, so the tests can compare exact contents, including the 00 and ff
// bytes of base64 writes.
std::string slurp(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fsys::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class ScopedFiles : public ::testing::Test {
 protected:
  ScopedFiles() {
    // mkdtemp fills in the XXXXXX of the template in place, which is why the template is a
    // writable char array and not a literal.
    char tmpl[] = "/tmp/kinetrix-scope-XXXXXX";
    root = fsys::path(mkdtemp(tmpl));
    fsys::create_directories(root / "a");
    fsys::create_directories(root / "b");
    put(root / "a" / "bike.json", "{\"a\":1}");
    put(root / "b" / "bike.json", "secret b");
    put(root / "secret.txt", "secret");
    // The dialog and fs plugins are built on the same FileScope. That shared scope is how paths
    // the dialog hands out become paths the fs plugin lets through.
    scope = std::make_shared<FileScope>();
    backend = std::make_shared<ScriptedDialogs>();
    dialog = plugins::dialog(scope, backend);
    files = plugins::fs(scope);
  }
  // Removes the whole temporary tree, including any links a test made.
  ~ScopedFiles() override { fsys::remove_all(root); }

  // Fails the test unless the reply callback has run by the time invoke returns. Every call in
  // this fixture is expected to answer synchronously; if none does, a default Reply comes back.
  static Reply run(Plugin& plugin, std::string_view op, const Json& args) {
    Reply out;
    bool called = false;
    plugin.invoke(op, args, PluginContext{}, [&](Reply r) {
      called = true;
      out = std::move(r);
    });
    EXPECT_TRUE(called);
    return out;
  }
  Reply read(const std::string& path) { return run(*files, "read_text_file", {{"path", path}}); }
  Reply write(const std::string& path, const std::string& text) {
    return run(*files, "write_text_file", {{"path", path}, {"data", text}});
  }
  // Queues the chosen path, runs "open" with one filter and returns the path the dialog reports.
  // An open grants reading only.
  std::string open_with_dialog(const fsys::path& chosen) {
    backend->choices.push_back({chosen.string()});
    const Reply r = run(*dialog, "open", {{"filters", {{{"name", "files"}, {"extensions", {"tarvo", "json"}}}}}});
    EXPECT_TRUE(r.ok);
    return r.value.get<std::string>();
  }
  // Does the same through "save", which grants writing as well. The chosen file need not exist.
  std::string save_with_dialog(const fsys::path& chosen) {
    backend->choices.push_back({chosen.string()});
    const Reply r = run(*dialog, "save", Json::object());
    EXPECT_TRUE(r.ok);
    return r.value.get<std::string>();
  }
  // The exact sentence expected for any path outside the scope, quoting the path as it was given,
  // not normalised.
  static std::string refused(const std::string& path) {
    return "The file " + path + " was not chosen in a dialog during this run, so the application may not use it.";
  }

  fsys::path root;
  std::shared_ptr<FileScope> scope;
  std::shared_ptr<ScriptedDialogs> backend;
  std::unique_ptr<Plugin> dialog;
  std::unique_ptr<Plugin> files;
};

TEST_F(ScopedFiles, OnlyPathsADialogHandedOutCanBeReadAndWritten) {
  const std::string bike = (root / "a" / "bike.json").string();
  // Before any dialog, the file is refused for both reading and writing, and the refused write
  // leaves its bytes as they were.
  EXPECT_EQ(read(bike).error, refused(bike));
  EXPECT_EQ(write(bike, "x").error, refused(bike));
  EXPECT_EQ(slurp(bike), "{\"a\":1}");

  EXPECT_EQ(open_with_dialog(bike), bike);
  ASSERT_EQ(backend->requests.size(), 1u);
  // The filter from open_with_dialog reaches the backend with its extensions in the given order.
  ASSERT_EQ(backend->requests[0].filters.size(), 1u);
  EXPECT_EQ(backend->requests[0].filters[0].extensions, (std::vector<std::string>{"tarvo", "json"}));
  const Reply r = read(bike);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, "{\"a\":1}");

  // The same file written the other normal ways is the same path.
  for (const std::string& same : {(root / "a" / "." / "bike.json").string(), root.string() + "/a//bike.json",
                                  (root / "b" / ".." / "a" / "bike.json").string()}) {
    // Each spelling normalises lexically to the granted path, including b/.. where b is a real
    // folder, so all of them are read.
    EXPECT_TRUE(read(same).ok) << same;
  }

  // A save dialog hands out a file that does not exist yet.
  const std::string saved = (root / "b" / "new.tarvo").string();
  backend->choices.push_back({saved});
  // The defaultPath argument is passed through to the backend request unchanged, while the reply
  // carries the path the backend chose.
  EXPECT_EQ(run(*dialog, "save", {{"defaultPath", "bike.tarvo"}}).value, saved);
  EXPECT_EQ(backend->requests.back().default_path, "bike.tarvo");
  EXPECT_TRUE(write(saved, "{\n\t\"id\": 1\n}").ok);
  EXPECT_EQ(slurp(saved), "{\n\t\"id\": 1\n}");
  // write_file takes base64 data. The test expects these characters to become the four bytes 00 01
  // 02 ff.
  const Reply bytes = run(*files, "write_file", {{"path", saved}, {"data", "AAEC/w=="}});
  ASSERT_TRUE(bytes.ok) << bytes.error;
  EXPECT_EQ(slurp(saved), std::string("\x00\x01\x02\xff", 4));
  // Invalid base64 is refused with a sentence naming the path.
  EXPECT_EQ(run(*files, "write_file", {{"path", saved}, {"data", "not base64!"}}).error,
            "The data for " + saved + " is not valid base64.");

  // Neighbours and folders of handed-out files stay out of reach.
  for (const std::string& other : {(root / "b" / "bike.json").string(), (root / "a").string(),
                                   (root / "secret.txt").string(), root.string()}) {
    // Granting a/bike.json grants neither its folder nor the root, the file of the same name in b,
    // or a sibling file.
    EXPECT_EQ(read(other).error, refused(other)) << other;
  }
}

TEST_F(ScopedFiles, DotDotAndSymbolicLinksDoNotWidenTheScope) {
  const std::string bike = (root / "a" / "bike.json").string();
  // save_with_dialog grants both reading and writing, so every refusal below comes from the path
  // alone.
  save_with_dialog(bike);
  // Lexically these are b/bike.json, root/secret.txt and folder a. None of them is the granted
  // file, even though each one starts with its path.
  for (const std::string& trick : {(root / "a" / ".." / "b" / "bike.json").string(),
                                   bike + "/../../secret.txt", (root / "a" / "bike.json" / "..").string()}) {
    EXPECT_EQ(read(trick).error, refused(trick)) << trick;
    EXPECT_FALSE(write(trick, "x").ok) << trick;
  }
  // A relative path is refused with its own sentence.
  EXPECT_EQ(read("a/bike.json").error, "The path a/bike.json is not an absolute path.");
  EXPECT_EQ(slurp(root / "b" / "bike.json"), "secret b");
  EXPECT_EQ(slurp(root / "secret.txt"), "secret");

  // A link into another folder reaches only files that were handed out.
  fsys::create_directory_symlink(root / "b", root / "link");
  const std::string through_link = (root / "link" / "bike.json").string();
  // root/link/bike.json resolves to b/bike.json, which was never granted, so going through the
  // link gives the plain refusal.
  EXPECT_EQ(read(through_link).error, refused(through_link));
  // A link inside the granted folder whose "..” leads elsewhere.
  fsys::create_directory_symlink(root / "b", root / "a" / "deep");
  // Lexically this is a/secret.txt, but the kernel follows deep to b and then .. to root, so the
  // file reached would be root/secret.txt. Only failure is checked, not the sentence.
  const std::string up = (root / "a" / "deep" / ".." / "secret.txt").string();
  EXPECT_FALSE(read(up).ok);

  // The handed-out file replaced by a link to another file: refused, and the
  // other file is not written through the link.
  fsys::remove(bike);
  fsys::create_symlink(root / "secret.txt", bike);
  // The name is still the granted one, yet the reply is the ordinary out-of-scope sentence.
  EXPECT_EQ(read(bike).error, refused(bike));
  EXPECT_EQ(write(bike, "overwritten").error, refused(bike));
  EXPECT_EQ(slurp(root / "secret.txt"), "secret");
}

TEST_F(ScopedFiles, WritesReplaceTheFileInOneStepAndFailuresAreSentences) {
  const std::string bike = (root / "a" / "bike.json").string();
  save_with_dialog(bike);
  ::chmod(bike.c_str(), 0640);
  // 1 << 20 is 1,048,576 bytes. The write must succeed at that size and keep the 0640 mode set
  // just before.
  ASSERT_TRUE(write(bike, std::string(1 << 20, 'x')).ok);
  EXPECT_EQ(fsys::file_size(bike), 1u << 20);
  struct stat st {};
  ::stat(bike.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Folder a held only bike.json before the write, so exactly one entry afterwards means no
  // temporary file from the replacement remains.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fsys::directory_iterator(root / "a")) ++entries;
  EXPECT_EQ(entries, 1) << "no temporary file is left behind";

  // Bytes ff fe cannot start UTF-8, so read_text_file refuses the file instead of returning them.
  put(bike, std::string("\xff\xfe bad", 6));
  EXPECT_EQ(read(bike).error, "The file " + bike + " is not UTF-8 text.");

  // The folder of a handed-out file disappears: a sentence, nothing written.
  const std::string gone = (root / "gone" / "x.json").string();
  // The folder exists only while the save dialog grants gone/x.json. Once the folder is removed,
  // both the write and the read report the system error as a sentence.
  fsys::create_directory(root / "gone");
  backend->choices.push_back({gone});
  run(*dialog, "save", Json::object());
  fsys::remove(root / "gone");
  const Reply failed = write(gone, "x");
  EXPECT_EQ(failed.error, "Could not write " + gone + ": No such file or directory.");
  EXPECT_EQ(read(gone).error, "Could not read " + gone + ": No such file or directory.");

  // A missing argument and an argument of the wrong JSON type each get their own sentence, naming
  // the call as plugin:fs|op.
  EXPECT_EQ(run(*files, "write_text_file", {{"path", bike}}).error,
            "The call plugin:fs|write_text_file is missing its argument data.");
  EXPECT_EQ(run(*files, "read_text_file", {{"path", 3}}).error,
            "The argument path of the call plugin:fs|read_text_file must be a string.");
}

TEST_F(ScopedFiles, OpenedFilesStayReadOnlyUntilASaveDialogHandsThemOut) {
  const std::string bike = (root / "a" / "bike.json").string();
  const std::string read_only =
      "The file " + bike + " was chosen to be opened, not saved, so the application may not write it.";
  // An open grant lets the file be read, but both text and base64 writes are refused with the
  // read-only sentence, and the file keeps its bytes.
  open_with_dialog(bike);
  EXPECT_TRUE(read(bike).ok);
  EXPECT_EQ(write(bike, "x").error, read_only);
  EXPECT_EQ(run(*files, "write_file", {{"path", bike}, {"data", "AAEC"}}).error, read_only);
  EXPECT_EQ(slurp(bike), "{\"a\":1}");

  save_with_dialog(bike);
  EXPECT_TRUE(write(bike, "saved").ok);
  // Opening it again does not take the write back.
  open_with_dialog(bike);
  // The earlier save grant still stands after a later open of the same path.
  EXPECT_TRUE(write(bike, "saved again").ok);
  EXPECT_EQ(slurp(bike), "saved again");
}

TEST_F(ScopedFiles, ReadsRefuseFilesOverTheCallersLimitBeforeReadingThem) {
  const fsys::path big = root / "a" / "big.json";
  // 200 MiB that take no disk: reading them would show in the bytes read.
  {
    // Writes one byte, then sets the size to 200u << 20 = 209,715,200 bytes without writing the
    // rest.
    std::ofstream(big).put('{');
    fsys::resize_file(big, 200u << 20);
  }
  const std::string path = open_with_dialog(big);
  // rchar in /proc/self/io counts the bytes this process has read through read calls, so the
  // difference around a call measures what the plugin read. The lambda returns 0 if the line is
  // missing.
  const auto bytes_read = [] {
    std::ifstream io("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    while (io >> key >> value) {
      if (key == "rchar:") return value;
    }
    return 0ull;
  };
  const auto before = bytes_read();
  // 20u << 20 is 20,971,520 bytes, reported as "20 MiB". The call must fail on the size alone, so
  // the counted bytes rise by less than 1 MiB.
  EXPECT_EQ(run(*files, "read_text_file", {{"path", path}, {"maxBytes", 20u << 20}}).error,
            "Could not read " + path + ": the file is larger than 20 MiB.");
  EXPECT_LT(bytes_read() - before, 1u << 20) << "the file was not read";

  const std::string small = open_with_dialog(root / "a" / "bike.json");
  // bike.json holds the 7 bytes {"a":1}. A limit of 7 passes; limits of 6 and 0 fail with the byte
  // count in the sentence; a negative, fractional or string limit is an argument error.
  const struct {
    Json max;
    std::string answer;
  } cases[] = {
      {7, "{\"a\":1}"},
      {6, "Could not read " + small + ": the file is larger than 6 bytes."},
      {0, "Could not read " + small + ": the file is larger than 0 bytes."},
      {-1, "The argument maxBytes of the call plugin:fs|read_text_file must be a whole number of bytes."},
      {1.5, "The argument maxBytes of the call plugin:fs|read_text_file must be a whole number of bytes."},
      {"7", "The argument maxBytes of the call plugin:fs|read_text_file must be a whole number of bytes."},
  };
  for (const auto& c : cases) {
    const Reply r = run(*files, "read_text_file", {{"path", small}, {"maxBytes", c.max}});
    EXPECT_EQ(r.ok ? r.value.get<std::string>() : r.error, c.answer) << c.max;
  }
}

TEST_F(ScopedFiles, CancelledDialogsHandOutNothingAndMessagesAnswerTheButton) {
  // An empty choice is a cancelled dialog. The reply is still ok, but its value is null and
  // nothing is granted.
  backend->choices.push_back({});
  EXPECT_TRUE(run(*dialog, "open", Json::object()).value.is_null());
  // Arguments of the wrong kinds are read as absent, never as a failure.
  backend->choices.push_back({(root / "a" / "bike.json").string()});
  // multiple, filters, title and defaultPath of the wrong types are ignored, so the open still
  // succeeds and the request carries no filters.
  const Reply odd = run(*dialog, "open", {{"multiple", "yes"}, {"filters", "json"}, {"title", 3}, {"defaultPath", false}});
  EXPECT_EQ(odd.value, (root / "a" / "bike.json").string());
  EXPECT_TRUE(backend->requests.back().filters.empty());
  const Reply ask = run(*dialog, "message", {{"message", "Kinetrix 3.2.0 is available."},
                                             {"title", "Update available"},
                                             {"buttons", {{"ok", "Install"}, {"cancel", "Later"}}}});
  EXPECT_EQ(ask.value, "Later");
  EXPECT_EQ(backend->messages.back().title, "Update available");
  // Without buttons the answer is "Ok", and kind error is accepted. A kind outside info, warning
  // and error is refused.
  EXPECT_EQ(run(*dialog, "message", {{"message", "x"}, {"kind", "error"}}).value, "Ok");
  EXPECT_EQ(run(*dialog, "message", {{"message", "x"}, {"kind", "fatal"}}).error,
            "The dialog kind fatal is not one of info, warning and error.");
  EXPECT_EQ(run(*dialog, "message", Json::object()).error,
            "The call plugin:dialog|message is missing its argument message.");
}

}  // namespace

namespace {

// A folder on the path of a handed-out file is swapped back and forth with a
// link to a folder outside while the page reads and writes the file: no read
// may return the outside file and no write may change it.
void swap_race(const std::shared_ptr<FileScope>& scope) {
  // Builds its own tree, so each scope kind runs on fresh folders: scope/inner/bike.json is
  // granted through a save call, and outside/bike.json is the file that must stay out of reach.
  char tmpl[] = "/tmp/kinetrix-race-XXXXXX";
  const fsys::path root(mkdtemp(tmpl));
  fsys::create_directories(root / "scope" / "inner");
  fsys::create_directories(root / "outside");
  put(root / "scope" / "inner" / "bike.json", "inside");
  put(root / "outside" / "bike.json", "outside");
  auto backend = std::make_shared<ScriptedDialogs>();
  auto dialog = plugins::dialog(scope, backend);
  auto files = plugins::fs(scope);
  const std::string bike = (root / "scope" / "inner" / "bike.json").string();
  backend->choices.push_back({bike});
  bool answered = false;
  dialog->invoke("save", Json::object(), PluginContext{}, [&](Reply) { answered = true; });
  ASSERT_TRUE(answered);

  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  // Each round moves the real inner folder aside, puts a link to outside under its name, yields,
  // then removes the link and moves the folder back. If the first rename fails, the round starts
  // over without counting.
  std::thread swapper([&] {
    const fsys::path inner = root / "scope" / "inner";
    const fsys::path parked = root / "scope" / "parked";
    while (!stop) {
      if (::rename(inner.c_str(), parked.c_str()) != 0) continue;
      ::symlink((root / "outside").c_str(), inner.c_str());
      std::this_thread::yield();
      ::unlink(inner.c_str());
      ::rename(parked.c_str(), inner.c_str());
      ++swaps;
      std::this_thread::yield();  // the real folder stands for a moment too
    }
  });
  // At least 20,000 rounds, and on until the folder has been swapped often
  // enough and the file read between swaps often enough: on a busy machine
  // either thread may get little time.
  constexpr int kSwaps = 200, kReads = 100;
  int reads = 0, escaped_reads = 0, writes = 0;
  // Runs at least 20,000 rounds and continues while there have been fewer than 200 swaps or fewer
  // than 100 successful reads. Reads refused during a swap are expected and are not counted.
  for (int round = 0; round < 20000 || swaps.load() < kSwaps || reads < kReads; ++round) {
    Reply r;
    files->invoke("read_text_file", {{"path", bike}}, PluginContext{}, [&](Reply reply) { r = std::move(reply); });
    // An ok read should return "inside" or one of the round writes; the text "outside" would mean
    // the read went through the link.
    if (r.ok) {
      ++reads;
      if (r.value == "outside") ++escaped_reads;
    }
    // Every tenth round writes, so writes meet swaps too. The number that succeeded is only
    // reported, not checked.
    if (round % 10 == 0) {
      files->invoke("write_text_file", {{"path", bike}, {"data", "round " + std::to_string(round)}}, PluginContext{},
                    [&](Reply reply) { writes += reply.ok; });
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(escaped_reads, 0) << "of " << reads << " reads";
  EXPECT_EQ(slurp(root / "outside" / "bike.json"), "outside") << "after " << writes << " writes";
  EXPECT_GE(swaps.load(), kSwaps);
  EXPECT_GE(reads, kReads) << "between swaps the file is read";
  // Each folder should hold just its own bike.json, two entries in total. Any more would be a file
  // left behind by a write.
  int stray = 0;
  for (const auto& dir : {root / "outside", root / "scope" / "inner"}) {
    for ([[maybe_unused]] const auto& e : fsys::directory_iterator(dir)) ++stray;
  }
  EXPECT_EQ(stray, 2) << "no temporary file is left in either folder";
  fsys::remove_all(root);
}

// Runs the race with a default FileScope; the next test runs it again with one built from false.
TEST(ScopedFileRace, SwappingAFolderForALinkNeverReachesOutside) { swap_race(std::make_shared<FileScope>()); }

TEST(ScopedFileRace, TheSameWithTheComponentWalk) { swap_race(std::make_shared<FileScope>(false)); }

}  // namespace

namespace {

// Counts entries whose names start with a dot, which these tests take as leftover temporary files.
std::size_t temp_files(const fsys::path& folder) {
  std::size_t n = 0;
  for (const auto& e : fsys::directory_iterator(folder)) n += e.path().filename().string().starts_with(".");
  return n;
}

}  // namespace

TEST_F(ScopedFiles, ALargeFileIsWrittenInPiecesAndPutInPlaceOnlyAtTheLast) {
  const std::string bike = (root / "a" / "bike.json").string();
  const std::string out = (root / "b" / "export.csv").string();
  // The streaming open is checked against the scope like the other writes: refused for an
  // ungranted path, and refused with the read-only sentence for an opened one.
  EXPECT_EQ(run(*files, "open", {{"path", out}}).error, refused(out));
  open_with_dialog(bike);
  EXPECT_EQ(run(*files, "open", {{"path", bike}}).error,
            "The file " + bike + " was chosen to be opened, not saved, so the application may not write it.");

  save_with_dialog(out);
  put(out, "old");
  // After a save grant, open returns an id that each later write names as rid. The file is filled
  // with "old" first, so the test can see when it is replaced.
  const Reply opened = run(*files, "open", {{"path", out}});
  ASSERT_TRUE(opened.ok) << opened.error;
  const Json rid = opened.value;
  ASSERT_TRUE(run(*files, "write", {{"rid", rid}, {"data", "YSxi"}}).ok);  // "a,b"
  EXPECT_EQ(slurp(out), "old");  // nothing shows before the last piece
  // Only the piece with last true puts the pieces in place. The file goes from "old" straight to
  // "a,b\r\n", and no dot file is left in b.
  ASSERT_TRUE(run(*files, "write", {{"rid", rid}, {"data", "DQo="}, {"last", true}}).ok);
  EXPECT_EQ(slurp(out), "a,b\r\n");
  EXPECT_EQ(temp_files(root / "b"), 0u);
  // The id is gone once its last piece is in, so further writes under it are refused.
  EXPECT_EQ(run(*files, "write", {{"rid", rid}, {"data", "YQ=="}}).error, "There is no file being written under that number.");

  // A bad piece and a new page drop the unfinished file; the old one stays.
  const Json second = run(*files, "open", {{"path", out}}).value;
  ASSERT_TRUE(run(*files, "write", {{"rid", second}, {"data", "eHl6"}}).ok);
  // A piece that is not base64 fails, and the file being written under second is dropped.
  EXPECT_EQ(run(*files, "write", {{"rid", second}, {"data", "not base64!"}}).error,
            "The data for " + out + " is not valid base64.");
  const Json third = run(*files, "open", {{"path", out}}).value;
  ASSERT_TRUE(run(*files, "write", {{"rid", third}, {"data", "eHl6"}}).ok);
  // A page load drops every file still being written. The last piece under third then fails, and
  // the old contents and folder stay as they were.
  files->on_page_load("kinetrix://localhost/");
  EXPECT_EQ(run(*files, "write", {{"rid", third}, {"data", "eHl6"}, {"last", true}}).ok, false);
  EXPECT_EQ(slurp(out), "a,b\r\n");
  EXPECT_EQ(temp_files(root / "b"), 0u);
}
