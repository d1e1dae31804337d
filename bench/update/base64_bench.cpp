// Decoding speed of the installer's chunk decoder against OpenSSL's
// EVP_DecodeBlock and GLib's decoder on the same input: 64 MiB of base64 text
// decoded in 1 MiB pieces, the size the page sends. The kinds alternate over
// the rounds; the program prints GB/s of input for each (median and spread)
// and the paired ratios. The same decoder with the rules of the bridge's byte
// bodies, which GLib's decoder once served, is measured beside them. Also
// printed, without a counterpart: the same text decoded as one chunk, and
// with the line breaks that some encoders insert.
// It checks that the decoders give the same bytes, and no timing.
#include "../support/paired.h"
#include "update.h"

#include <base/base64.h>

#include <glib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;  // a multiple of 4
constexpr int kRounds = 21;

std::string make_input(std::size_t decoded_bytes, bool line_breaks) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(1);
  std::string out;
  std::size_t chars = decoded_bytes / 3 * 4;
  out.reserve(chars + chars / 76 + 1);
  for (std::size_t i = 0; i < chars; ++i) {
    out += alphabet[rng() & 63];
    if (line_breaks && i % 76 == 75) out += '\n';
  }
  return out;
}

volatile unsigned char g_sink;

// `decode` over each piece of the input; 0 when a piece is refused or
// decodes to nothing.
template <typename Decode>
std::size_t in_pieces(const std::string& input, Decode decode) {
  std::size_t total = 0;
  for (std::size_t at = 0; at < input.size(); at += kPiece) {
    auto out = decode(std::string_view(input).substr(at, kPiece));
    if (!out || out->empty()) return 0;
    g_sink = static_cast<unsigned char>((*out)[0]);
    total += out->size();
  }
  return total;
}

std::size_t ours_in_pieces(const std::string& input) {
  return in_pieces(input, [](std::string_view piece) { return tovak::decode_base64(piece); });
}

std::size_t groups_in_pieces(const std::string& input) {
  return in_pieces(
      input, [](std::string_view piece) { return base::decode_base64(piece, base::Base64Rules::Groups); });
}

// The installer's decoder over the whole input at once.
std::size_t ours_whole(const std::string& input) {
  auto out = tovak::decode_base64(input);
  return out ? out->size() : 0;
}

// GLib's decoder over each piece, into one buffer: g_base64_decode itself
// would add a strlen and an allocation per piece.
std::size_t glib_in_pieces(const std::string& input) {
  std::size_t total = 0;
  std::vector<unsigned char> out(kPiece / 4 * 3);
  for (std::size_t at = 0; at < input.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, input.size() - at);
    gint state = 0;
    guint save = 0;
    const gsize got = g_base64_decode_step(input.data() + at, n, out.data(), &state, &save);
    g_sink = out[0];
    total += got;
  }
  return total;
}

std::size_t openssl_in_pieces(const std::string& input) {
  std::size_t total = 0;
  std::vector<unsigned char> out(kPiece / 4 * 3);
  for (std::size_t at = 0; at < input.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, input.size() - at);
    const int got = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(input.data() + at),
                                    static_cast<int>(n));
    if (got < 0) return 0;
    g_sink = out[0];
    total += static_cast<std::size_t>(got);
  }
  return total;
}

// GB/s of input for one pass of `decode` over `input`.
double rate(const std::string& input, const std::function<std::size_t(const std::string&)>& decode) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::size_t bytes = decode(input);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (bytes == 0) {
    std::fprintf(stderr, "a decoder refused the input\n");
    std::exit(1);
  }
  return static_cast<double>(input.size()) * 1e-9 / seconds;
}

bool same_bytes(const std::string& input) {
  for (std::size_t at = 0; at < input.size(); at += kPiece) {
    const std::string_view piece = std::string_view(input).substr(at, kPiece);
    auto ours = tovak::decode_base64(piece);
    std::vector<unsigned char> theirs(piece.size() / 4 * 3);
    const int got = EVP_DecodeBlock(theirs.data(), reinterpret_cast<const unsigned char*>(piece.data()),
                                    static_cast<int>(piece.size()));
    if (!ours || got < 0 || ours->size() != static_cast<std::size_t>(got)) return false;
    if (std::memcmp(ours->data(), theirs.data(), ours->size()) != 0) return false;
    auto groups = base::decode_base64(piece, base::Base64Rules::Groups);
    gint state = 0;
    guint save = 0;
    const gsize glib = g_base64_decode_step(piece.data(), piece.size(), theirs.data(), &state, &save);
    if (!groups || *groups != std::string_view(reinterpret_cast<const char*>(theirs.data()), glib)) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main() {
  const std::string input = make_input(std::size_t{48} << 20, false);  // 64 MiB of text
  const std::string broken = make_input(std::size_t{48} << 20, true);
  if (!same_bytes(input)) {
    std::fprintf(stderr, "the two decoders disagree\n");
    return 1;
  }
  const std::vector<std::function<std::size_t(const std::string&)>> kinds = {
      ours_in_pieces, openssl_in_pieces, glib_in_pieces, groups_in_pieces};
  const int kinds_count = static_cast<int>(kinds.size());
  for (const auto& decode : kinds) (void)rate(input, decode);  // warm-up

  std::vector<double> figures[4];
  std::vector<double> whole, with_breaks;
  for (int round = 0; round < kRounds; ++round) {
    for (int kind : bench::round_order(round, kinds_count)) figures[kind].push_back(rate(input, kinds[kind]));
    whole.push_back(rate(input, ours_whole));
    with_breaks.push_back(rate(broken, ours_whole));
  }
  std::printf("base64 decode of 64 MiB, %d rounds, kinds alternating\n", kRounds);
  bench::print_spread("ours, 1 MiB pieces", figures[0], "GB/s");
  bench::print_spread("EVP_DecodeBlock, 1 MiB pieces", figures[1], "GB/s");
  bench::print_spread("GLib g_base64_decode_step, 1 MiB pieces", figures[2], "GB/s");
  bench::print_spread("ours with GLib's rules, 1 MiB pieces", figures[3], "GB/s");
  bench::print_spread("ratio ours / OpenSSL", bench::paired_ratios(figures[0], figures[1]), "x");
  bench::print_spread("ratio ours / GLib", bench::paired_ratios(figures[0], figures[2]), "x");
  bench::print_spread("ratio ours with GLib's rules / GLib", bench::paired_ratios(figures[3], figures[2]),
                      "x");
  bench::print_spread("ours, one 64 MiB chunk", whole, "GB/s");
  bench::print_spread("ours, with line breaks", with_breaks, "GB/s");
  std::printf("goal: ratio >= 1.4\n");
  return 0;
}
