// winsock2.h must come before windows.h, which the header brings.
#include <winsock2.h>

#include "WineTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

const char kServiceRoot[] = "SYSTEM\\CurrentControlSet\\Services\\QDVSER";
const char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\QDVSER\\Enum";
const char kEnumRoot[] = "SYSTEM\\CurrentControlSet\\Enum\\";
const char kTestDevices[] = "SYSTEM\\CurrentControlSet\\Enum\\TUNERTEST";

// Deletes the key with every subkey and value under it; a missing key gives a status that is
// ignored, so clearing an absent layout is harmless.
void DeleteTree(const char* path) {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, path);
}

// Opens the key, or creates it with any missing parents; a failure is recorded against the test
// with the path, and the returned key is then null.
HKEY CreateKey(const std::string& path) {
  HKEY key = nullptr;
  LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr);
  EXPECT_EQ(status, ERROR_SUCCESS) << path;
  return key;
}

// RegSetValueExA counts a NUL that follows the given bytes, as Windows does for a size that
// forgot it: a text stored without its NUL is followed by another byte.
void SetString(HKEY key, const char* name, const std::string& text, bool withNul) {
  // The extra '#' makes the byte right after the counted text something other than NUL, so a value
  // stored without its NUL really is unterminated.
  const std::string bytes = text + (withNul ? '\0' : '#');
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.c_str()),
                 static_cast<DWORD>(text.size()) + (withNul ? 1 : 0));
}

std::string EnvOrFail(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // The test goes on after the failure with an empty value; a missing control variable thus
  // becomes port 0, which the first Control call fails to reach.
  if (value == nullptr) ADD_FAILURE() << name << " is not set: run under run-under-wine.sh";
  return value ? value : "";
}

// This static object starts Winsock 2.2 when the program loads, before any test opens a socket.
struct WinsockUser {
  WinsockUser() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
} winsockUser;

}  // namespace

// "表彰式ソング特集"
const std::string kCp932HyoushoSong =
    "\x95\x5C\x8F\xB2\x8E\xAE\x83\x5C\x83\x93\x83\x4F\x93\xC1\x8F\x57";

SimulatedTuner::SimulatedTuner(int n) {
  com_ = EnvOrFail("TUNERSIM_COM_" + std::to_string(n));
  port_ = std::atoi(EnvOrFail("TUNERSIM_CONTROL_" + std::to_string(n)).c_str());
}

std::string SimulatedTuner::Control(const std::string& line) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "cannot reach the simulated tuner's control port " << port_;
    closesocket(s);
    return "";
  }
  const std::string request = line + "\n";
  send(s, request.data(), static_cast<int>(request.size()), 0);
  std::string answer;
  char block[4096];
  // Reads until a newline has arrived or the peer closes or fails. For example, "ok COM11\n" is
  // cut at the newline and, past "ok ", yields "COM11".
  for (int got;
       answer.find('\n') == std::string::npos && (got = recv(s, block, sizeof block, 0)) > 0;) {
    answer.append(block, static_cast<size_t>(got));
  }
  closesocket(s);
  answer = answer.substr(0, answer.find('\n'));
  // This is a prefix test: only answers starting with "ok" pass. A bare "ok" returns an empty
  // string.
  if (answer.rfind("ok", 0) != 0) {
    ADD_FAILURE() << "control '" << line << "' answered '" << answer << "'";
    return "";
  }
  return answer.size() > 3 ? answer.substr(3) : "";
}

std::string SimulatedTuner::Received() {
  const std::string hex = Control("received");
  std::string bytes;
  // Each pair of hex digits becomes one byte, so "4142" gives "AB". A trailing odd digit is
  // dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
  }
  return bytes;
}

// Produces the lowercase two-digit form that Received decodes, one pair per byte.
std::string SimulatedTuner::Hex(const std::string& bytes) {
  std::string hex;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

// Clears both trees so that each test starts from nothing, whatever an earlier run left behind.
DriverRegistryLayout::DriverRegistryLayout() {
  DeleteTree(kServiceRoot);
  DeleteTree(kTestDevices);
}

DriverRegistryLayout::~DriverRegistryLayout() {
  DeleteTree(kServiceRoot);
  DeleteTree(kTestDevices);
}

void DriverRegistryLayout::SetCount(int count) {
  HKEY key = CreateKey(kServiceKey);
  // The int's own bytes are stored as the REG_DWORD.
  RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
  RegCloseKey(key);
}

void DriverRegistryLayout::AddInstance(int index, const std::string& instancePath,
                                       const char* portName, bool withDeviceKey, bool withNul) {
  HKEY service = CreateKey(kServiceKey);
  // The value name is the decimal index, so index 0 is written as "0".
  SetString(service, std::to_string(index).c_str(), instancePath, withNul);
  RegCloseKey(service);
  if (!withDeviceKey) return;
  HKEY device = CreateKey(kEnumRoot + instancePath + "\\Device Parameters");
  if (portName != nullptr) SetString(device, "PortName", portName, withNul);
  RegCloseKey(device);
}

void DriverRegistryLayout::AttachSimulatedTuners(int tuners) {
  SetCount(tuners);
  // Tuner i becomes instance i-1 under TUNERTEST, inside the tree the destructor removes. With
  // tuners 2, Count is 2 and the values are "0" and "1".
  for (int i = 1; i <= tuners; ++i) {
    const std::string com = SimulatedTuner(i).ComName();
    AddInstance(i - 1, "TUNERTEST\\VID_FEDC&PID_BA98\\" + std::to_string(i), com.c_str());
  }
}

std::string ReadFileText(const char* path) {
  // A file that cannot be opened leaves the stream empty, so an empty string is returned.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
