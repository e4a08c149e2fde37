/*
 * Parses minisign public keys and signatures and checks a signature against the hash of an update.
 * Key and signature each arrive as a whole minisign file wrapped in Base64, so parsing decodes
 * twice: first the file, then the binary lines inside it. The file to be checked is hashed in
 * pieces through FileHash, and its finished hash goes to verify_prehashed together with the parsed
 * key and signature. Failures come back as error text, not as exceptions. Until verify_prehashed
 * succeeds, a parsed signature, its trusted comment included, is only well formed and not proven.
 */
#include "plugins/updater/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace qv::plugins::updater {
namespace {

// A minisign file is a few short lines; anything much larger is not one.
constexpr std::size_t kMaxFileText = 8192;

// Characters in `ignore` are skipped; with null, any foreign character is refused. The buffer is
// an upper bound: 56 characters give room for 45 bytes, of which 42 are used.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, const char* ignore) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character it can't decode and still reports
  // success, so trailing text is caught only by comparing `end`.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The lines of a file's text, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. A final line end adds no
  // empty line: "a\nb\n" gives two lines, while a blank line in the middle is kept.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::expected<std::string, std::string> file_text(std::string_view base64_of_file, std::string_view what) {
  // The limit applies to the encoded text, before anything is allocated for decoding; 8192
  // characters hold at most 6144 bytes.
  if (base64_of_file.size() > kMaxFileText) return std::unexpected(std::string(what) + " is too long");
  const auto bytes = decode_base64(base64_of_file, " \t\r\n");
  if (!bytes) return std::unexpected(std::string(what) + " is not valid Base64");
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string text;
  // minisign prints the id as a little-endian 64-bit number.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    // The last byte comes first, high half before low: the bytes 01 02 ... 08 become
    // "0807060504030201".
    text += hex[*it >> 4];
    text += hex[*it & 0xF];
  }
  return text;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_of_file) {
  constexpr std::string_view kWhat = "the updater's public key";
  auto text = file_text(base64_of_file, kWhat);
  if (!text) return std::unexpected(text.error());
  const auto lines = lines_of(*text);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment: "))
    return std::unexpected(std::string(kWhat) + " is not a minisign public-key file");
  const auto key = decode_base64(lines[1], nullptr);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
    return std::unexpected(std::string(kWhat) + " holds no Ed25519 key line");
  PublicKey out;
  std::copy_n(key->begin() + 2, 8, out.key_id.begin());
  std::copy_n(key->begin() + 10, 32, out.key.begin());
  return out;
}

std::expected<Signature, std::string> parse_signature(std::string_view base64_of_file) {
  constexpr std::string_view kWhat = "the update's signature";
  auto text = file_text(base64_of_file, kWhat);
  if (!text) return std::unexpected(text.error());
  const auto lines = lines_of(*text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment: ") || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string(kWhat) + " is not a minisign signature file");
  const auto sig = decode_base64(lines[1], nullptr);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!sig || sig->size() != 74) return std::unexpected(std::string(kWhat) + " has a malformed signature line");
  Signature out;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.prehashed = true;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    // The legacy form is still parsed, so that check_signer can refuse it with a message of its
    // own.
    out.prehashed = false;
  } else {
    return std::unexpected(std::string(kWhat) + " uses an unknown algorithm");
  }
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  // Copied, because the lines are views into the local `text`. The prefix is left out, as the
  // global signature doesn't cover it.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  const auto global = decode_base64(lines[3], nullptr);
  if (!global || global->size() != 64)
    return std::unexpected(std::string(kWhat) + " has a malformed global signature");
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

// Unkeyed BLAKE2b with 64 bytes of output; the length given here must match the one finish() asks
// for.
FileHash::FileHash() { crypto_generichash_init(&state_, nullptr, 0, 64); }

void FileHash::update(std::string_view piece) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

// Ends the hash: the state can't take further pieces afterwards.
std::array<std::uint8_t, 64> FileHash::finish() {
  std::array<std::uint8_t, 64> out{};
  crypto_generichash_final(&state_, out.data(), out.size());
  return out;
}

// Needs no file hash, so it can also run before the file has been read. It compares ids and the
// signature's form only; the cryptographic proof is in verify_prehashed.
std::expected<void, std::string> check_signer(const PublicKey& key, const Signature& signature) {
  if (key.key_id != signature.key_id)
    return std::unexpected("the update is signed with key " + key_id_text(signature.key_id) +
                           ", not with the updater's key " + key_id_text(key.key_id));
  if (!signature.prehashed)
    return std::unexpected("the update carries a legacy (not prehashed) minisign signature, which is refused");
  return {};
}

std::expected<void, std::string> verify_prehashed(const PublicKey& key, const Signature& signature,
                                                  const std::array<std::uint8_t, 64>& file_hash) {
  // A result of 1 means that the library was already initialised, so only negative values are
  // failures.
  if (sodium_init() < 0) return std::unexpected("the signature library could not be initialised");
  if (auto signer = check_signer(key, signature); !signer) return signer;
  if (crypto_sign_verify_detached(signature.signature.data(), file_hash.data(), file_hash.size(), key.key.data()) != 0)
    return std::unexpected("the update's signature does not match the downloaded file");
  // The global signature covers the 64 signature bytes followed by the trusted comment, so a
  // 20-byte comment makes an 84-byte message. This ties the comment to this very signature:
  // altering it, or moving it to another signature, fails here.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return std::unexpected("the update's signature has an invalid trusted comment (global signature)");
  return {};
}

}  // namespace qv::plugins::updater
