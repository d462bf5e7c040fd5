/*
 * Tests the registry decryption from both ends. Values that the regcrypt tool writes under a
 * registry key are read back through a 256-byte buffer and decoded with this machine's key. Direct
 * CRegEncryption cases cover SetKey, the result codes and an engine that is absent or lacks the
 * export. The fixture and helpers point CryptoLibraryPath at engine folders, install the engine,
 * run the tool and capture log lines. Encrypt builds cipher text with the decoder's own call-backs
 * and initialisation vector, so each round trip checks that the two sides agree. Qoru::Unload
 * between cases lets each case bind the engine afresh.
 */
#include "foundation/reg_encryption.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/computer_name.h"
#include "platform/win32/freed_block_watch_for_tests.h"

#include "foundation/byte_buffer.h"
#include "foundation/crypto_engine/aes_cbc.h"
#include "foundation/crypto_engine/test_engine_fixture_for_tests.h"
#include "foundation/log_capture_for_tests.h"
#include "foundation/registry.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kAuthKey = "Software\\Quillon\\Quorrel Dazadevari Server\\Database\\Auth";
constexpr const char* kInitFailed =
    "{CRegEncryption::DecodeFromAES256} Qoru failed to initialize";

// The bytes of a REG_BINARY value under HKCU, read the way the database
// settings read them (256-byte buffer); empty when it cannot be read.
std::string ReadBinary(const char* key, const char* name) {
  // A key that cannot be opened or a value that cannot be read gives an empty string. Later tests
  // use the empty string to mean that nothing was stored.
  Registry auth(key, true, false);
  // The database settings read into the same 256 bytes, so a stored value longer than this would
  // not come back whole.
  char buffer[256];
  int length = 0;
  if (!auth.Open(false) || !auth.GetBinary(name, buffer, sizeof buffer, &length)) return {};
  return std::string(buffer, length);
}

Bytes Encrypt(const Bytes& key, const std::string& clear) {
  ByteBuffer in(clear.data(), static_cast<unsigned>(clear.size()));
  // Rewinds so that the first read starts at byte 0.
  in.Seek(0, 0);
  ByteBuffer out;
  // EXPECT is used rather than ASSERT because ASSERT cannot return from a function that returns a
  // value. On failure, whatever was written is still returned.
  EXPECT_EQ(AesCbcTransform(true, key.data(), static_cast<int>(key.size()), 16, kRegEncryptionIv,
                            &CRegEncryption::ReadInput, &in, &CRegEncryption::WriteOutput, &out),
            kAesCbcOk);
  return Bytes(out.GetData(), out.GetData() + out.GetSize());
}

Bytes KeyOf(std::uint8_t first) {
  Bytes key(32);
  // KeyOf(1) is bytes 1 to 32 and KeyOf(2) is bytes 2 to 33. No key built here has a zero byte for
  // SetKey to stop at.
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

using RegEncryption = CryptoEngineTest;

TEST_F(RegEncryption, DecodesWhatTheToolWroteToTheRegistry) {
  PointEngineAt(kEngineDir);
  struct Case {
    const char* name;
    std::string value;
    bool viaStandardInput;
    std::wstring expected;
  };
  const Case cases[] = {
      {"short login", "sa", false, L"sa"},
      {"five bytes give five characters", "abcde", false, L"abcde"},
      {"a whole block", std::string(16, 'x'), false, std::wstring(16, L'x')},
      {"bytes above 0x7F stay one character each", "p\xE9\xFF", false, L"p\u00E9\u00FF"},
      {"the longest value that can fit a connection string", std::string(165, 'q'), false,
       std::wstring(165, L'q')},
      {"empty", "", false, L""},
      {"from standard input, line end dropped", "s3cret\r\nignored\n", true, L"s3cret"},
      {"the longest value, from standard input with CR LF", std::string(165, 'q') + "\r\n", true,
       std::wstring(165, L'q')},
      {"standard input without a line end", "s3cret", true, L"s3cret"},
      {"a NUL byte is a byte like any other", std::string("s3\0cret\n", 8), true, std::wstring(L"s3\0cret", 7)},
      {"empty standard input", "", true, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--key", kAuthKey, "--name", "Login"};
    // Without --value the tool reads standard input up to its first line end. Both LF and CR LF
    // are dropped.
    if (!c.viaStandardInput) args.insert(args.end(), {"--value", c.value});
    ASSERT_EQ(RunRegcrypt(args, c.viaStandardInput ? c.value : ""), 0);
    const std::string stored = ReadBinary(kAuthKey, "Login");
    ASSERT_FALSE(stored.empty());
    // AES-CBC with PKCS#7 padding always yields whole 16-byte blocks, so even an empty value
    // stores one block.
    EXPECT_EQ(stored.size() % 16, 0u);
    CDBRegEncryption decoder;
    // Starts with other text, to show that Decode replaces the string rather than appending to it.
    std::wstring out = L"stale";
    EXPECT_EQ(decoder.Decode(stored.data(), static_cast<int>(stored.size()), &out), 0);
    EXPECT_EQ(out, c.expected);
  }
}

// A text too long to store is refused with its length in bytes, however far
// beyond the limit it goes and wherever it comes from.
TEST_F(RegEncryption, TheToolTellsTheLengthOfATextTooLongToStore) {
  const std::vector<std::string> fromInput = {"--key", kAuthKey, "--name", "Password"};
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::size_t length;
  } cases[] = {
      {"one byte too many", fromInput, std::string(166, 'q') + "\n", 166},
      {"one byte too many, with CR LF", fromInput, std::string(166, 'q') + "\r\n", 166},
      {"a CR that is not the last byte counts", fromInput, std::string(165, 'q') + "\rq\n", 167},
      {"far beyond any buffer, up to the line end", fromInput,
       std::string(100000, 'q') + "\r\n" + std::string(10, 'q'), 100000},
      {"far beyond any buffer, without a line end", fromInput, std::string(70000, 'q'), 70000},
      {"an argument", {"--key", kAuthKey, "--name", "Login", "--value", std::string(300, 'q')}, "", 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string errors;
    EXPECT_EQ(RunRegcrypt(c.args, c.input, &errors), 1);
    // The count is of bytes. A CR counts unless it ends the line, so 165 'q', a CR and another 'q'
    // give 167.
    EXPECT_EQ(errors, "morvale-regcrypt: the value has " + std::to_string(c.length) +
                          " bytes; a login or password of more than 165 cannot fit the database "
                          "settings' connection string of 199 characters\n");
  }
  // None of the refused runs stored anything.
  EXPECT_EQ(ReadBinary(kAuthKey, "Login"), "");
  EXPECT_EQ(ReadBinary(kAuthKey, "Password"), "");
}

// Standard input that cannot be read (here a folder) fails the tool instead
// of storing, or checking, the text read before the failure.
TEST_F(RegEncryption, TheToolFailsWhenStandardInputCannotBeRead) {
  const std::string folder = NewFolder("not-a-file");
  // Stores an empty login first, so the check case has a value to decrypt and the end of the test
  // can show it unchanged.
  ASSERT_EQ(RunRegcrypt({"--key", kAuthKey, "--name", "Login", "--value", ""}), 0);
  const std::string stored = ReadBinary(kAuthKey, "Login");
  PointEngineAt(kEngineDir);
  for (bool check : {false, true}) {
    SCOPED_TRACE(check ? "--check" : "store");
    std::vector<std::string> args = {"--key", kAuthKey, "--name", check ? "Login" : "Password"};
    if (check) args.insert(args.begin(), "--check");
    std::string errors;
    // The folder is given to the tool as its standard input, and reading from it fails.
    EXPECT_EQ(RunRegcrypt(args, "", &errors, &folder), 1);
    EXPECT_EQ(errors, "morvale-regcrypt: cannot read standard input: Is a directory\n");
  }
  EXPECT_EQ(ReadBinary(kAuthKey, "Password"), "");
  // The login stored earlier is unchanged, so neither failed run wrote anything.
  EXPECT_EQ(ReadBinary(kAuthKey, "Login"), stored);
}

TEST_F(RegEncryption, TheToolRefusesWhatCouldNotFitAConnectionStringAndBadUsage) {
  // Exit code 1 for a value of 166 bytes, whether it comes as an argument or from standard input.
  EXPECT_EQ(RunRegcrypt({"--key", kAuthKey, "--name", "Login", "--value", std::string(166, 'q')}),
            1);
  EXPECT_EQ(RunRegcrypt({"--key", kAuthKey, "--name", "Password"}, std::string(166, 'q') + "\n"), 1);
  // Exit code 2 for usage errors: no arguments, a missing --name or --key, --name without a value,
  // and an unknown option.
  EXPECT_EQ(RunRegcrypt({}), 2);
  EXPECT_EQ(RunRegcrypt({"--key", kAuthKey, "--value", "x"}), 2);
  EXPECT_EQ(RunRegcrypt({"--name", "Login", "--value", "x"}), 2);
  EXPECT_EQ(RunRegcrypt({"--key", kAuthKey, "--name"}), 2);
  EXPECT_EQ(RunRegcrypt({"--key", kAuthKey, "--name", "Login", "--colour", "x"}), 2);
  EXPECT_EQ(ReadBinary(kAuthKey, "Login"), "");
  EXPECT_EQ(ReadBinary(kAuthKey, "Password"), "");
}

// --check decrypts what is stored the way the database settings do, with the
// engine that CryptoLibraryPath names.
TEST_F(RegEncryption, TheToolChecksThatAStoredValueDecryptsToItsText) {
  const std::vector<std::string> check = {"--check", "--key", kAuthKey, "--name", "Password"};
  ASSERT_EQ(RunRegcrypt({"--key", kAuthKey, "--name", "Password"}, "s3cret\n"), 0);
  const struct {
    const char* what;
    const char* engine;
    std::string input;
    std::vector<std::string> args;
    int expected;
  } cases[] = {
      {"the stored text", kEngineDir, "s3cret\n", check, 0},
      {"another text", kEngineDir, "s3cret!\n", check, 1},
      {"the stored text and more than can be stored", kEngineDir, "s3cret" + std::string(300, 'q') + "\n",
       check, 1},
      {"a value that is not there", kEngineDir, "s3cret\n",
       {"--check", "--key", kAuthKey, "--name", "Login"}, 1},
      {"no engine to decrypt with", nullptr, "s3cret\n", check, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Unloading means each case binds the engine it names, instead of reusing one this process
    // already loaded.
    Qoru::Unload();
    if (c.engine != nullptr) {
      PointEngineAt(c.engine);
    } else {
      // An empty folder holds no library, so binding the engine fails.
      PointEngineAt(NewFolder("empty"));
    }
    std::string errors;
    // Exit code 0 only when the stored value decrypts to exactly the given text. A different text,
    // a longer one or a missing value gives 1.
    EXPECT_EQ(RunRegcrypt(c.args, c.input, &errors), c.expected);
    // This machine has its key: only the engine can be missing.
    EXPECT_EQ(errors.find("the crypto-engine library does not load") != std::string::npos,
              c.engine == nullptr);
  }
}

TEST_F(RegEncryption, NullDataOrANegativeLengthIsRefusedWithoutTheEngine) {
  LogCapture capture;
  CDBRegEncryption decoder;
  std::wstring out = L"kept";
  // The argument checks come before the key and the engine, so nothing is logged and out is left
  // as it was.
  EXPECT_EQ(decoder.Decode(nullptr, 16, &out), 2);
  EXPECT_EQ(decoder.Decode("0123456789abcdef", -1, &out), 2);
  EXPECT_EQ(out, L"kept");
  EXPECT_TRUE(capture.Taken().empty());  // no attempt to bind the engine
}

TEST_F(RegEncryption, WithoutTheEngineEveryCallFailsUntilTheLibraryAppears) {
  const std::string folder = NewFolder("engine");
  PointEngineAt(folder);
  const Bytes key = KeyOf(1);
  // Encrypt does not use the engine, so cipher text can be built while the engine's folder is
  // still empty.
  const Bytes cipher = Encrypt(key, "abcde");
  CRegEncryption decryption;
  decryption.SetKey(key);
  LogCapture capture;
  std::wstring out;
  // Each call tries to bind again and logs again, which gives the two lines checked below.
  EXPECT_EQ(decryption.DecodeFromAES256(cipher, &out), 1);
  EXPECT_EQ(decryption.DecodeFromAES256(cipher, &out), 1);
  const auto lines = capture.Taken();
  ASSERT_EQ(lines.size(), 2u);
  for (const CapturedLogLine& line : lines) {
    EXPECT_EQ(line.level, 2);
    EXPECT_EQ(line.text, kInitFailed);
  }
  // Installing the library into the folder is enough: the same object binds on its next call.
  InstallEngine(kEngineDir, folder);
  EXPECT_EQ(decryption.DecodeFromAES256(cipher, &out), 0);
  EXPECT_EQ(out, L"abcde");
}

TEST_F(RegEncryption, AnEngineWithoutTheExportFailsTheDecryption) {
  PointEngineAt(kEngineWithoutDecodeDir);
  CRegEncryption decryption;
  LogCapture capture;
  std::wstring out = L"kept";
  // The filler key is enough here, because the call fails at the forwarder before anything is
  // decrypted.
  EXPECT_EQ(decryption.DecodeFromAES256(Encrypt(KeyOf(1), "x"), &out), 4);
  EXPECT_EQ(out, L"kept");
  const auto lines = capture.Taken();
  // Two lines: the forwarder's level-1 message, then DecodeFromAES256 reporting the forwarder's
  // code 2.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "Function AES_CBC_Decode not found in Qoru.dll.");
  EXPECT_EQ(lines[1].level, 2);
  EXPECT_EQ(lines[1].text, "{CRegEncryption::DecodeFromAES256} Failed to Decode due to 2");
}

TEST_F(RegEncryption, CipherTextThatDoesNotDecryptGivesFourAndKeepsTheOutput) {
  PointEngineAt(kEngineDir);
  const Bytes key = KeyOf(1);
  const Bytes good = Encrypt(key, "password");
  struct Case {
    const char* name;
    Bytes cipher;
  };
  // The wrong-key case is a fixed pair that fails the padding check; about one key in 256 would
  // pass it. Cutting a byte, adding a byte and passing nothing all fail with the same engine code.
  const Case cases[] = {
      {"wrong key", Encrypt(KeyOf(2), "password")},
      {"last byte cut", Bytes(good.begin(), good.end() - 1)},
      {"one byte more", [&] { Bytes b = good; b.push_back(0); return b; }()},
      {"nothing", Bytes{}},
  };
  CRegEncryption decryption;
  decryption.SetKey(key);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    std::wstring out = L"kept";
    EXPECT_EQ(decryption.DecodeFromAES256(c.cipher, &out), 4);
    EXPECT_EQ(out, L"kept");
    const auto lines = capture.Taken();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].text, "{CRegEncryption::DecodeFromAES256} Failed to Decode due to 12");
  }
  std::wstring out;
  // The good cipher text still decodes after the failures, so they leave no state behind in the
  // object.
  EXPECT_EQ(decryption.DecodeFromAES256(good, &out), 0);
  EXPECT_EQ(out, L"password");
}

#ifndef MORVALE_NO_FREED_BLOCK_WATCH
TEST_F(RegEncryption, WhatTheOutputHeldBeforeIsWipedPastItsLengthToo) {
  PointEngineAt(kEngineDir);
  const Bytes key = KeyOf(1);
  CRegEncryption decryption;
  decryption.SetKey(key);
  // A login read earlier and then cut: its tail stays in the string's block,
  // which a longer clear text makes the string give up.
  std::wstring out = L"an earlier login, hunter2, still in the block";
  // resize(2) keeps the string's block, so "hunter2" stays in memory past the string's length.
  out.resize(2);
  static const wchar_t kSecret[] = L"hunter2";
  // Searches for the seven characters as raw wchar_t bytes, the form they have in a freed block.
  const std::string_view needle(reinterpret_cast<const char*>(kSecret), 7 * sizeof(wchar_t));
  // 200 characters need more room than the string's current block, so decoding makes the string
  // give that block up.
  const Bytes cipher = Encrypt(key, std::string(200, 'x'));
  int found = 0;
  {
    // Watches the blocks freed inside this scope for the needle; found() counts the matches.
    const FreedBlockWatch watch({needle});
    EXPECT_EQ(decryption.DecodeFromAES256(cipher, &out), 0);
    found = watch.found();
  }
  EXPECT_EQ(found, 0);
  EXPECT_EQ(out, std::wstring(200, L'x'));
}
#endif

TEST_F(RegEncryption, SetKeyTakesAtMost32BytesUpToTheFirstZero) {
  PointEngineAt(kEngineDir);
  const Bytes filler(32, 0xA5);
  struct Case {
    const char* name;
    Bytes given;
    Bytes effective;
  };
  Bytes longer = KeyOf(1);
  longer.push_back(0x77);
  // The key that {0x10, 0x11, 0x00, 0x12} should produce: two bytes, then the filler.
  Bytes stopped = filler;
  stopped[0] = 0x10;
  stopped[1] = 0x11;
  const Case cases[] = {
      {"32 bytes", KeyOf(1), KeyOf(1)},
      {"bytes past 32 are ignored", longer, KeyOf(1)},
      {"a zero byte ends the key", {0x10, 0x11, 0x00, 0x12}, stopped},
      {"empty: the filler", {}, filler},
      {"leading zero: the filler", {0x00, 0x10}, filler},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRegEncryption decryption;
    // Setting a key first shows that the next SetKey resets to the filler rather than writing over
    // the earlier key.
    decryption.SetKey(KeyOf(9));  // reset by the next SetKey
    decryption.SetKey(c.given);
    std::wstring out;
    // Decryption succeeds only when the key SetKey produced from given equals effective.
    EXPECT_EQ(decryption.DecodeFromAES256(Encrypt(c.effective, "clear"), &out), 0);
    EXPECT_EQ(out, L"clear");
  }
}

// A machine whose name cannot be read has no key: CalculateKey says so, and
// nothing decodes, neither what was stored under the machine's key nor what
// the filler key, or a key calculated before, would decrypt.
TEST_F(RegEncryption, WithoutAComputerNameThereIsNoKey) {
  PointEngineAt(kEngineDir);
  ASSERT_EQ(RunRegcrypt({"--key", kAuthKey, "--name", "Login", "--value", "sa"}), 0);
  const std::string stored = ReadBinary(kAuthKey, "Login");
  // Cipher text under the filler key: a decoder that fell back to the filler would decode it.
  const Bytes underFiller = Encrypt(Bytes(32, 0xA5), "sa");
  // Makes every read of the host name fail.
  const auto noName = [](char*, unsigned long) { return -1; };

  CDBRegEncryption earlier;  // had the machine's key before the name was lost
  std::wstring out = L"kept";
  ASSERT_EQ(earlier.Decode(stored.data(), static_cast<int>(stored.size()), &out), 0);
  ASSERT_EQ(out, L"sa");

  // Installed after earlier has its key, and the previous hook is restored before decoding, so
  // only the CalculateKey calls see the failure.
  const HostNameHook previous = SetHostNameHookForTesting(noName);
  LogCapture capture;
  CDBRegEncryption decoder;  // its constructor's CalculateKey fails too
  EXPECT_EQ(decoder.CalculateKey(), 1);
  // Recalculating without a name drops the key that earlier was using.
  EXPECT_EQ(earlier.CalculateKey(), 1);
  SetHostNameHookForTesting(previous);
  for (CDBRegEncryption* without : {&decoder, &earlier}) {
    for (const std::string& value :
         {stored, std::string(underFiller.begin(), underFiller.end())}) {
      out = L"kept";
      EXPECT_EQ(without->Decode(value.data(), static_cast<int>(value.size()), &out), 1);
      EXPECT_EQ(out, L"kept");
    }
  }
  const auto lines = capture.Taken();
  // Three level-4 lines, from decoder's constructor, decoder's CalculateKey and earlier's
  // CalculateKey. Then four level-2 lines, one for each Decode of two values on two objects.
  ASSERT_EQ(lines.size(), 3u + 4u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].level, i < 3 ? 4 : 2);
    EXPECT_EQ(lines[i].text, i < 3 ? "{CDBRegEncryption::CalculateKey} Can't get computer name"
                                   : "{CDBRegEncryption::Decode} No key for this computer");
  }
  // Once the name can be read, the key is there again.
  EXPECT_EQ(decoder.CalculateKey(), 0);
  EXPECT_EQ(decoder.Decode(stored.data(), static_cast<int>(stored.size()), &out), 0);
  EXPECT_EQ(out, L"sa");
}

TEST(RegEncryptionKey, DerivesTheDocumentedKeyWithoutZeroBytes) {
  struct Case {
    const char* name;
    Bytes key;
  };
  // SHA-256 of "CDBRegEncryption key 1", a zero byte and the lowered name,
  // with 0x00 bytes turned to 0x01 (the digest of "h0.example" has one at 26).
  const Case cases[] = {
      {"host.example.com",
       {0xB7, 0xFA, 0xF7, 0x5E, 0xEF, 0xF4, 0x7F, 0x7F, 0xB7, 0x6F, 0x4C, 0x06, 0xED, 0x84, 0x13, 0x0E,
        0xFE, 0x16, 0x4B, 0x87, 0x36, 0x81, 0x86, 0x23, 0xFE, 0x67, 0x54, 0xA8, 0x36, 0x49, 0xAB, 0x8F}},
      {"HOST.Example.COM",
       {0xB7, 0xFA, 0xF7, 0x5E, 0xEF, 0xF4, 0x7F, 0x7F, 0xB7, 0x6F, 0x4C, 0x06, 0xED, 0x84, 0x13, 0x0E,
        0xFE, 0x16, 0x4B, 0x87, 0x36, 0x81, 0x86, 0x23, 0xFE, 0x67, 0x54, 0xA8, 0x36, 0x49, 0xAB, 0x8F}},
      {"h0.example",
       {0xBD, 0xBD, 0x72, 0x94, 0x5F, 0xD8, 0xF3, 0xAE, 0xE4, 0xB3, 0xAD, 0x3D, 0xE4, 0xC5, 0xD3, 0x9F,
        0xC6, 0x68, 0xD5, 0x3C, 0xAC, 0xCE, 0x68, 0xE5, 0x5B, 0xAA, 0x01, 0xBB, 0x2C, 0x02, 0x65, 0xC3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint8_t key[kRegEncryptionKeyLength];
    // The upper-case and lower-case spellings give the same key because letters are lowered before
    // hashing.
    ASSERT_TRUE(CDBRegEncryption::DeriveKey(c.name, key));
    EXPECT_EQ(Bytes(key, key + sizeof key), c.key);
  }
}

TEST(RegEncryptionCallbacks, ReadAndWriteStayWithinTheirBuffers) {
  ByteBuffer source("abc", 3);
  source.Seek(0, 0);
  char chunk[8] = {};
  EXPECT_EQ(CRegEncryption::ReadInput(chunk, 8, &source), 3);
  // Once the source is at its end a read gives 0, and a null source also gives 0.
  EXPECT_EQ(CRegEncryption::ReadInput(chunk, 8, &source), 0);
  EXPECT_EQ(CRegEncryption::ReadInput(chunk, 8, nullptr), 0);

  ByteBuffer target;
  EXPECT_TRUE(CRegEncryption::WriteOutput("xy", 2, &target));
  // An empty write with null data is accepted. A negative length, null data with a length, and a
  // null target are refused.
  EXPECT_TRUE(CRegEncryption::WriteOutput(nullptr, 0, &target));
  EXPECT_FALSE(CRegEncryption::WriteOutput("xy", -1, &target));
  EXPECT_FALSE(CRegEncryption::WriteOutput(nullptr, 2, &target));
  EXPECT_FALSE(CRegEncryption::WriteOutput("xy", 2, nullptr));
  // Only the first "xy" was appended; the refused calls wrote nothing.
  EXPECT_TRUE(target.IsEqual("xy", 2));
}

}  // namespace
