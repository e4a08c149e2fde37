#pragma once
// minisign public keys and signatures, as the updater receives them: the
// Base64 text of a whole minisign file. Only prehashed signatures (Ed25519
// over the BLAKE2b-512 hash of the file) are accepted; the legacy form that
// signs the file itself is refused, so that a file never has to be held in
// memory to be checked.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qv::plugins::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: 16 upper-case hex digits.
std::string key_id_text(const KeyId& id);

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_of_file);
std::expected<Signature, std::string> parse_signature(std::string_view base64_of_file);

// BLAKE2b-512 of a file fed to it in pieces.
class FileHash {
 public:
  FileHash();
  void update(std::string_view piece);
  std::array<std::uint8_t, 64> finish();

 private:
  crypto_generichash_state state_;
};

// What can be told of a signature before its file is fetched: it names the
// updater's key and is prehashed.
std::expected<void, std::string> check_signer(const PublicKey& key, const Signature& signature);

// Checks, in this order: the key ids match, the signature is prehashed, the
// file hash's signature and the global signature (over the signature and its
// trusted comment) both verify.
std::expected<void, std::string> verify_prehashed(const PublicKey& key, const Signature& signature,
                                                  const std::array<std::uint8_t, 64>& file_hash);

}  // namespace qv::plugins::updater
