// The 64-bit ostrin.dll where its helper cannot serve: each case lays out a folder of its own as a
// user might have left it (ostrin.dll with or without ostrin32host.exe, with no kivactl.dll, with
// one that is no 32-bit x86 DLL or lacks a function), loads that folder's ostrin.dll, and checks
// that every call gives its failure code at once, twice in a row, that ostrin's trace says why,
// and that tunerctl --usb in the same folder says the same.
//
//   ostrin_helper_setup_wine_tests.exe WIN32_BIN
//
// WIN32_BIN is the win32 build's bin/ folder (a path of this machine or of wine's Z: drive):
// ostrin32host.exe and the 32-bit kivactl-lacking.dll come from there. The 64-bit files come from
// this program's own folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../ImportPatch.h"
#include "RunProgram.h"

namespace {

std::string g_win32Bin;

std::string OwnFolder() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder(path, n);
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

std::vector<std::string> g_traces;

void WINAPI Capture(const char* text) {
  g_traces.emplace_back(text);
}

// One folder's ostrin.dll, loaded from there, its debugger output captured.
struct Library {
  explicit Library(const std::string& folder) {
    module = LoadLibraryA((folder + "ostrin.dll").c_str());
    if (module == nullptr) return;
    patch = new ImportPatch(module, "KERNEL32.dll", "OutputDebugStringA",
                            reinterpret_cast<void*>(&Capture));
    Bind("OSTRIN_GetCount", &getCount);
    Bind("OSTRIN_SetPower", &setPower);
    Bind("OSTRIN_SetChannel", &setChannel);
    Bind("OSTRIN_GetProgramName", &getProgramName);
    Bind("OSTRIN_GetStatus", &getStatus);
  }
  ~Library() {
    delete patch;
    if (module != nullptr) FreeLibrary(module);
  }
  template <typename Function>
  void Bind(const char* name, Function* function) {
    *function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  bool ready() const {
    return patch != nullptr && patch->patched() && getCount != nullptr && setPower != nullptr &&
           setChannel != nullptr && getProgramName != nullptr && getStatus != nullptr;
  }

  HMODULE module = nullptr;
  ImportPatch* patch = nullptr;
  int (*getCount)(int*) = nullptr;
  int (*setPower)(int, int) = nullptr;
  int (*setChannel)(int, int) = nullptr;
  int (*getProgramName)(int, char*, int*, int*) = nullptr;
  int (*getStatus)(int, int*, int*) = nullptr;
};

struct File {
  std::string from;  // a path, or empty to write `text`
  const char* as;
  const char* text;
};

// A fresh folder in the work directory holding exactly `files`.
std::string LayOut(const char* name, const std::vector<File>& files) {
  const std::string folder = std::string(name) + "\\";
  CreateDirectoryA(name, nullptr);
  for (const char* old :
       {"ostrin.dll", "ostrin32host.exe", "kivactl.dll", "tunerctl.exe", "varnel.dll"}) {
    DeleteFileA((folder + old).c_str());
  }
  for (const File& file : files) {
    const std::string to = folder + file.as;
    if (file.from.empty()) {
      FILE* out = std::fopen(to.c_str(), "wb");
      if (out != nullptr) {
        std::fputs(file.text, out);
        std::fclose(out);
      }
    } else {
      EXPECT_TRUE(CopyFileA(file.from.c_str(), to.c_str(), FALSE)) << file.from;
    }
  }
  char full[MAX_PATH];
  GetFullPathNameA(folder.c_str(), sizeof full, full, nullptr);
  return full;
}

class HelperSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    g_traces.clear();
    own = OwnFolder();
    for (const std::string& file :
         {g_win32Bin + "ostrin32host.exe", g_win32Bin + "kivactl-lacking.dll"}) {
      if (GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << file << " is missing: build the win32 preset first";
      }
    }
  }
  File Ostrin() const { return {own + "ostrin.dll", "ostrin.dll", nullptr}; }
  File Helper() const { return {g_win32Bin + "ostrin32host.exe", "ostrin32host.exe", nullptr}; }
  std::string own;
};

// Indexes outside 1 ... 4 are refused before anything else: no helper is started (none is there
// to start) and no kivactl.dll is loaded, not even a 64-bit one that would serve in process.
TEST_F(HelperSetup, IndexOutsideOneToFourIsRefusedBeforeAnythingStarts) {
  const std::vector<std::vector<File>> layouts = {
      {Ostrin()},
      {Ostrin(), {own + "kivactl.dll", "kivactl.dll", nullptr}},
  };
  int n = 0;
  for (const std::vector<File>& files : layouts) {
    const std::string folder = LayOut(n++ == 0 ? "index-alone" : "index-x64-kivactl", files);
    Library ostrin(folder);
    ASSERT_TRUE(ostrin.ready()) << folder;
    for (int index : {0, 5, -1}) {
      char name[8] = "#";
      int size = sizeof name, channel = 7, power = 7, lock = 7;
      EXPECT_EQ(ostrin.setPower(index, 1), -1) << folder << " " << index;
      EXPECT_EQ(ostrin.setChannel(index, 1), -1) << folder << " " << index;
      EXPECT_EQ(ostrin.getProgramName(index, name, &size, &channel), -1) << folder << " " << index;
      EXPECT_EQ(ostrin.getStatus(index, &power, &lock), -1) << folder << " " << index;
      EXPECT_EQ(channel + power + lock, 21);
    }
    EXPECT_EQ(GetModuleHandleA((folder + "kivactl.dll").c_str()), nullptr) << folder;
    EXPECT_EQ(g_traces, std::vector<std::string>{}) << folder;
  }
}

// Where the helper cannot serve, every call gives its failure code at once and writes what it
// writes in process for that code, each one traces the reason, and tunerctl --usb gives the same
// reason.
TEST_F(HelperSetup, HelperThatCannotServeSaysWhyAtOnce) {
  const File lacking32 = {g_win32Bin + "kivactl-lacking.dll", "kivactl.dll", nullptr};
  const File lacking64 = {own + "kivactl-lacking.dll", "kivactl.dll", nullptr};
  const File text = {"", "kivactl.dll", "this is no DLL\r\n"};
  const File tunerctl = {own + "tunerctl.exe", "tunerctl.exe", nullptr};
  const File varnel = {own + "varnel.dll", "varnel.dll", nullptr};
  struct Case {
    const char* folder;
    std::vector<File> files;
    const char* reason;
  };
  const Case cases[] = {
      {"no-helper", {Ostrin(), tunerctl, varnel}, "no ostrin32host.exe beside ostrin.dll"},
      {"no-kivactl",
       {Ostrin(), Helper(), tunerctl, varnel},
       "no kivactl.dll beside ostrin32host.exe"},
      {"not-a-dll",
       {Ostrin(), Helper(), text, tunerctl, varnel},
       "kivactl.dll beside ostrin32host.exe is not a 32-bit x86 DLL"},
      // A 64-bit kivactl.dll without a function is not taken in process: the helper is asked, and
      // finds a DLL of the other machine.
      {"x64-lacking",
       {Ostrin(), Helper(), lacking64, tunerctl, varnel},
       "kivactl.dll beside ostrin32host.exe is not a 32-bit x86 DLL"},
      {"lacking",
       {Ostrin(), Helper(), lacking32, tunerctl, varnel},
       "kivactl.dll beside ostrin32host.exe has no function KivaDevCtrl_AccessFlashROM"},
  };
  for (const Case& c : cases) {
    const std::string folder = LayOut(c.folder, c.files);
    g_traces.clear();
    {
      Library ostrin(folder);
      ASSERT_TRUE(ostrin.ready()) << c.folder;
      for (int round = 0; round < 2; ++round) {
        const auto start = std::chrono::steady_clock::now();
        char name[8] = "#";
        int count = 7, size = sizeof name, channel = 7, power = 7, lock = 7;
        EXPECT_EQ(ostrin.getCount(&count), -8) << c.folder;
        EXPECT_EQ(ostrin.setPower(1, 1), -4) << c.folder;
        EXPECT_EQ(ostrin.setChannel(1, 1), -5) << c.folder;
        EXPECT_EQ(ostrin.getProgramName(1, name, &size, &channel), -6) << c.folder;
        EXPECT_EQ(ostrin.getStatus(1, &power, &lock), -7) << c.folder;
        // As in process when kivactl fails with the same code: GetCount writes 0 before it
        // asks, GetStatus 0 and 0 before it reads.
        EXPECT_EQ(count, 0) << c.folder;
        EXPECT_EQ(std::string(name) + " " + std::to_string(channel), "# 7") << c.folder;
        EXPECT_EQ(power, 0) << c.folder;
        EXPECT_EQ(lock, 0) << c.folder;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
            << c.folder << " round " << round;
      }
    }
    int said = 0;
    for (const std::string& line : g_traces) {
      said += line.find(c.reason) != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(said, 10) << c.folder << ": every call traces the reason; traced:\n"
                        << ::testing::PrintToString(g_traces);
    DWORD status = 0;
    const std::string errors =
        RunProgram(folder + "tunerctl.exe", "--usb status", folder.c_str(), &status);
    EXPECT_NE(errors.find(std::string("tunerctl: --usb: ") + c.reason), std::string::npos)
        << c.folder << ": " << errors;
    EXPECT_NE(status, 0u) << c.folder;
  }
}

// The helper of the 64-bit library loaded from `folder`, once a call has started it: its process
// id from the library's trace.
DWORD StartedHelper() {
  const std::string started = "OSTRIN started ostrin32host.exe, process ";
  for (const std::string& line : g_traces) {
    const size_t at = line.find(started);
    if (at != std::string::npos)
      return std::strtoul(line.c_str() + at + started.size(), nullptr, 10);
  }
  return 0;
}

// The helper binds kivactl.dll again at each request: a kivactl.dll put in place after a failure
// serves the next call, with the host and its helper as they were.
TEST_F(HelperSetup, KivactlPutInPlaceLaterServesTheNextCall) {
  const std::string folder = LayOut("kivactl-later", {Ostrin(), Helper()});
  Library ostrin(folder);
  ASSERT_TRUE(ostrin.ready());
  int count = 7;
  EXPECT_EQ(ostrin.getCount(&count), -8);
  const DWORD helper = StartedHelper();
  ASSERT_NE(helper, 0u);
  ASSERT_TRUE(
      CopyFileA((g_win32Bin + "kivactl.dll").c_str(), (folder + "kivactl.dll").c_str(), FALSE));
  g_traces.clear();
  EXPECT_EQ(ostrin.getCount(&count), 0) << ::testing::PrintToString(g_traces);
  EXPECT_EQ(count, 1);
  int power = 7, lock = 7;
  EXPECT_EQ(ostrin.getStatus(1, &power, &lock), 0);
  EXPECT_EQ(StartedHelper(), 0u) << "the same helper serves";
}

// Unloading the library tells its idle helper to leave, and the helper leaves by itself (exit
// status 0, kivactl.dll unloaded in its own time), well before it would be killed (status 1).
TEST_F(HelperSetup, IdleHelperLeavesWhenTheLibraryIsUnloaded) {
  const File kivactl = {g_win32Bin + "kivactl.dll", "kivactl.dll", nullptr};
  const std::string folder = LayOut("unload", {Ostrin(), Helper(), kivactl});
  HANDLE helper = nullptr;
  {
    Library ostrin(folder);
    ASSERT_TRUE(ostrin.ready());
    int count = 7;
    ASSERT_EQ(ostrin.getCount(&count), 0);
    helper = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, StartedHelper());
    ASSERT_NE(helper, nullptr);
  }
  ASSERT_EQ(WaitForSingleObject(helper, 10000), WAIT_OBJECT_0);
  DWORD status = 99;
  GetExitCodeProcess(helper, &status);
  CloseHandle(helper);
  EXPECT_EQ(status, 0u) << "the helper was killed instead of leaving";
}

// A helper of another build (here the same helper with another channel layout in its build) serves
// nothing: every call fails at once, and the trace says so rather than that the helper ended.
TEST_F(HelperSetup, HelperOfAnotherBuildIsToldAsSuch) {
  const File kivactl = {g_win32Bin + "kivactl.dll", "kivactl.dll", nullptr};
  const std::string folder = LayOut("other-build", {Ostrin(), kivactl});
  std::string helper;
  {
    FILE* in = std::fopen((g_win32Bin + "ostrin32host.exe").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) helper.append(chunk, got);
    std::fclose(in);
  }
  const std::string build = " channel 3";
  const size_t at = helper.find(build + '\0');
  ASSERT_NE(at, std::string::npos) << "the helper's build is not where the test looks";
  helper[at + build.size() - 1] = '9';
  FILE* out = std::fopen((folder + "ostrin32host.exe").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(helper.data(), 1, helper.size(), out);
  std::fclose(out);
  Library ostrin(folder);
  ASSERT_TRUE(ostrin.ready());
  int count = 7;
  EXPECT_EQ(ostrin.getCount(&count), -8);
  EXPECT_EQ(count, 0);
  int said = 0;
  for (const std::string& line : g_traces) {
    said += line.find("is of another build than ostrin.dll") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(said, 1) << ::testing::PrintToString(g_traces);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) {
    g_win32Bin = argv[1];
    if (!g_win32Bin.empty() && g_win32Bin[0] == '/') g_win32Bin = "Z:" + g_win32Bin;
    for (char& c : g_win32Bin) c = c == '/' ? '\\' : c;
    if (g_win32Bin.back() != '\\') g_win32Bin += '\\';
  }
  const int result = RUN_ALL_TESTS();
  if (result == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return 77;
  return result;
}
