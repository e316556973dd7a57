// FastCDC 2020 chunking and the parallel chunk index.
#include "varnok/update/chunk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "varnok/base/files.hpp"
#include "varnok/base/platform.hpp"

namespace varnok::chunk {

const std::array<std::uint64_t, 256> GEAR = {
    0x3b5d3c7d207e37dc, 0x784d68ba91123086, 0xcd52880f882e7298, 0xeacf8e4e19fdcca7,
    0xc31f385dfbd1632b, 0x1d5f27001e25abe6, 0x83130bde3c9ad991, 0xc4b225676e9b7649,
    0xaa329b29e08eb499, 0xb67fcbd21e577d58, 0x0027baaada2acf6b, 0xe3ef2d5ac73c2226,
    0x0890f24d6ed312b7, 0xa809e036851d7c7e, 0xf0a6fe5e0013d81b, 0x1d026304452cec14,
    0x03864632648e248f, 0xcdaacf3dcd92b9b4, 0xf5e012e63c187856, 0x8862f9d3821c00b6,
    0xa82f7338750f6f8a, 0x1e583dc6c1cb0b6f, 0x7a3145b69743a7f1, 0xabb20fee404807eb,
    0xb14b3cfe07b83a5d, 0xb9dc27898adb9a0f, 0x3703f5e91baa62be, 0xcf0bb866815f7d98,
    0x3d9867c41ea9dcd3, 0x1be1fa65442bf22c, 0x14300da4c55631d9, 0xe698e9cbc6545c99,
    0x4763107ec64e92a5, 0xc65821fc65696a24, 0x76196c064822f0b7, 0x485be841f3525e01,
    0xf652bc9c85974ff5, 0xcad8352face9e3e9, 0x2a6ed1dceb35e98e, 0xc6f483badc11680f,
    0x3cfd8c17e9cf12f1, 0x89b83c5e2ea56471, 0xae665cfd24e392a9, 0xec33c4e504cb8915,
    0x3fb9b15fc9fe7451, 0xd7fd1fd1945f2195, 0x31ade0853443efd8, 0x255efc9863e1e2d2,
    0x10eab6008d5642cf, 0x46f04863257ac804, 0xa52dc42a789a27d3, 0xdaaadf9ce77af565,
    0x6b479cd53d87febb, 0x6309e2d3f93db72f, 0xc5738ffbaa1ff9d6, 0x6bd57f3f25af7968,
    0x67605486d90d0a4a, 0xe14d0b9663bfbdae, 0xb7bbd8d816eb0414, 0xdef8a4f16b35a116,
    0xe7932d85aaaffed6, 0x08161cbae90cfd48, 0x855507beb294f08b, 0x91234ea6ffd399b2,
    0xad70cf4b2435f302, 0xd289a97565bc2d27, 0x8e558437ffca99de, 0x96d2704b7115c040,
    0x0889bbcdfc660e41, 0x5e0d4e67dc92128d, 0x72a9f8917063ed97, 0x438b69d409e016e3,
    0xdf4fed8a5d8a4397, 0x00f41dcf41d403f7, 0x4814eb038e52603f, 0x9dafbacc58e2d651,
    0xfe2f458e4be170af, 0x4457ec414df6a940, 0x06e62f1451123314, 0xbd1014d173ba92cc,
    0xdef318e25ed57760, 0x9fea0de9dfca8525, 0x459de1e76c20624b, 0xaeec189617e2d666,
    0x126a2c06ab5a83cb, 0xb1321532360f6132, 0x65421503dbb40123, 0x2d67c287ea089ab3,
    0x6c93bff5a56bd6b6, 0x4ffb2036cab6d98d, 0xce7b785b1be7ad4f, 0xedb42ef6189fd163,
    0xdc905288703988f6, 0x365f9c1d2c691884, 0xc640583680d99bfe, 0x3cd4624c07593ec6,
    0x7f1ea8d85d7c5805, 0x014842d480b57149, 0x0b649bcb5a828688, 0xbcd5708ed79b18f0,
    0xe987c862fbd2f2f0, 0x982731671f0cd82c, 0xbaf13e8b16d8c063, 0x8ea3109cbd951bba,
    0xd141045bfb385cad, 0x2acbc1a0af1f7d30, 0xe6444d89df03bfdf, 0xa18cc771b8188ff9,
    0x9834429db01c39bb, 0x214add07fe086a1f, 0x8f07c19b1f6b3ff9, 0x56a297b1bf4ffe55,
    0x94d558e493c54fc7, 0x40bfc24c764552cb, 0x931a706f8a8520cb, 0x32229d322935bd52,
    0x2560d0f5dc4fefaf, 0x9dbcc48355969bb6, 0x0fd81c3985c0b56a, 0xe03817e1560f2bda,
    0xc1bb4f81d892b2d5, 0xb0c4864f4e28d2d7, 0x3ecc49f9d9d6c263, 0x51307e99b52ba65e,
    0x8af2b688da84a752, 0xf5d72523b91b20b6, 0x6d95ff1ff4634806, 0x562f21555458339a,
    0xc0ce47f889336346, 0x487823e5089b40d8, 0xe4727c7ebc6d9592, 0x5a8f7277e94970ba,
    0xfca2f406b1c8bb50, 0x5b1f8a95f1791070, 0xd304af9fc9028605, 0x5440ab7fc930e748,
    0x312d25fbca2ab5a1, 0x10f4a4b234a4d575, 0x90301d55047e7473, 0x3b6372886c61591e,
    0x293402b77c444e06, 0x451f34a4d3e97dd7, 0x3158d814d81bc57b, 0x034942425b9bda69,
    0xe2032ff9e532d9bb, 0x62ae066b8b2179e5, 0x9545e10c2f8d71d8, 0x7ff7483eb2d23fc0,
    0x00945fcebdc98d86, 0x8764bbbe99b26ca2, 0x1b1ec62284c0bfc3, 0x58e0fcc4f0aa362b,
    0x5f4abefa878d458d, 0xfd74ac2f9607c519, 0xa4e3fb37df8cbfa9, 0xbf697e43cac574e5,
    0x86f14a3f68f4cd53, 0x24a23d076f1ce522, 0xe725cd8048868cc8, 0xbf3c729eb2464362,
    0xd8f6cd57b3cc1ed8, 0x6329e52425541577, 0x62aa688ad5ae1ac0, 0x0a242566269bf845,
    0x168b1a4753aca74b, 0xf789afefff2e7e3c, 0x6c3362093b6fccdb, 0x4ce8f50bd28c09b2,
    0x006a2db95ae8aa93, 0x975b0d623c3d1a8c, 0x18605d3935338c5b, 0x5bb6f6136cad3c71,
    0x0f53a20701f8d8a6, 0xab8c5ad2e7e93c67, 0x40b5ac5127acaa29, 0x8c7bf63c2075895f,
    0x78bd9f7e014a805c, 0xb2c9e9f4f9c8c032, 0xefd6049827eb91f3, 0x2be459f482c16fbd,
    0xd92ce0c5745aaa8c, 0x0aaa8fb298d965b9, 0x2b37f92c6c803b15, 0x8c54a5e94e0f0e78,
    0x95f9b6e90c0a3032, 0xe7939faa436c7874, 0xd16bfe8f6a8a40c9, 0x44982b86263fd2fa,
    0xe285fb39f984e583, 0x779a8df72d7619d3, 0xf2d79a8de8d5dd1e, 0xd1037354d66684e2,
    0x004c82a4e668a8e5, 0x31d40a7668b044e6, 0xd70578538bd02c11, 0xdb45431078c5f482,
    0x977121bb7f6a51ad, 0x73d5ccbd34eff8dd, 0xe437a07d356e17cd, 0x47b2782043c95627,
    0x9fb251413e41d49a, 0xccd70b60652513d3, 0x1c95b31e8a1b49b2, 0xcae73dfd1bcb4c1b,
    0x34d98331b1f5b70f, 0x784e39f22338d92f, 0x18613d4a064df420, 0xf1d8dae25f0bcebe,
    0x33f77c15ae855efc, 0x3c88b3b912eb109c, 0x956a2ec96bafeea5, 0x1aa005b5e0ad0e87,
    0x5500d70527c4bb8e, 0xe36c57196421cc44, 0x13c4d286cc36ee39, 0x5654a23d818b2a81,
    0x77b1dc13d161abdc, 0x734f44de5f8d5eb5, 0x60717e174a6c89a2, 0xd47d9649266a211e,
    0x5b13a4322bb69e90, 0xf7669609f8b5fc3c, 0x21e6ac55bedcdac9, 0x9b56b62b61166dea,
    0xf48f66b939797e9c, 0x35f332f9c0e6ae9a, 0xcc733f6a9a878db0, 0x3da161e41cc108c2,
    0xb7d74ae535914d51, 0x4d493b0b11d36469, 0xce264d1dfba9741a, 0xa9d1f2dc7436dc06,
    0x70738016604c2a27, 0x231d36e96e93f3d5, 0x7666881197838d19, 0x4a2a83090aaad40c,
    0xf1e761591668b35d, 0x7363236497f730a7, 0x301080e37379dd4d, 0x502dea2971827042,
    0xc2c5eb858f32625f, 0x786afb9edfafbdff, 0xdaee0d868490b2a4, 0x617366b3268609f6,
    0xae0e35a0fe46173e, 0xd1a07de93e824f11, 0x079b8b115ea4cca8, 0x93a99274558faebb,
    0xfb1e6e22e08a03b3, 0xea635fdba3698dd0, 0xcf53659328503a5c, 0xcde3b31e6fd5d780,
    0x8e3e4221d3614413, 0xef14d0d86bf1a22c, 0xe1d830d3f16c5ddb, 0xaabd2b2a451504e1,
};

namespace {

// Published mask table: entry b has b effective bits.
constexpr std::array<std::uint64_t, 26> MASKS = {
    0,
    0,
    0,
    0,
    0,
    0x0000000001804110,
    0x0000000001803110,
    0x0000000018035100,
    0x0000001800035300,
    0x0000019000353000,
    0x0000590003530000,
    0x0000d90003530000,
    0x0000d90103530000,
    0x0000d90303530000,
    0x0000d90313530000,
    0x0000d90f03530000,
    0x0000d90303537000,
    0x0000d90703537000,
    0x0000d90707537000,
    0x0000d91707537000,
    0x0000d91747537000,
    0x0000d91767537000,
    0x0000d93767537000,
    0x0000d93777537000,
    0x0000d93777577000,
    0x0000db3777577000,
};

constexpr std::array<std::uint64_t, 256> shifted(const std::array<std::uint64_t, 256>& g) {
  std::array<std::uint64_t, 256> out{};
  for (std::size_t i = 0; i < 256; ++i) out[i] = g[i] << 1;
  return out;
}

const std::array<std::uint64_t, 256> GEAR_LS = shifted(GEAR);

struct Params {
  std::size_t min, avg, max;
  std::uint64_t mask_s, mask_l, mask_s_ls, mask_l_ls;

  Params(std::size_t min_size, std::size_t avg_size, std::size_t max_size)
      : min(std::max<std::size_t>(min_size, 2)),
        avg(avg_size),
        max(std::max<std::size_t>(max_size, 1)) {
    long bits = avg_size == 0 ? 0 : std::lround(std::log2(static_cast<double>(avg_size)));
    bits = std::clamp(bits, 6L, 24L);
    mask_s = MASKS[static_cast<std::size_t>(bits + 1)];
    mask_l = MASKS[static_cast<std::size_t>(bits - 1)];
    mask_s_ls = mask_s << 1;
    mask_l_ls = mask_l << 1;
  }
};

// One cut: the scan skips the first min bytes and consumes two bytes per step.
std::size_t cut_one(const std::uint8_t* src, std::size_t len, const Params& p) {
  if (len <= p.min) return len;
  std::size_t center = p.avg;
  if (len > p.max) {
    len = p.max;
  } else if (len < center) {
    center = len;
  }
  std::uint64_t hash = 0;
  std::size_t i = p.min / 2;
  for (; i < center / 2; ++i) {
    const std::size_t a = i * 2;
    hash = (hash << 2) + GEAR_LS[src[a]];
    if ((hash & p.mask_s_ls) == 0) return a;
    hash += GEAR[src[a + 1]];
    if ((hash & p.mask_s) == 0) return a + 1;
  }
  for (; i < len / 2; ++i) {
    const std::size_t a = i * 2;
    hash = (hash << 2) + GEAR_LS[src[a]];
    if ((hash & p.mask_l_ls) == 0) return a;
    hash += GEAR[src[a + 1]];
    if ((hash & p.mask_l) == 0) return a + 1;
  }
  return len;
}

using Digest = std::array<std::uint8_t, 32>;

// Hashes submitted chunks on a few worker threads; results keep submission order so the
// index can apply "first occurrence wins" afterwards.
class HashPool {
 public:
  explicit HashPool(std::size_t workers) {
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~HashPool() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void submit(const std::uint8_t* data, Span span) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back({data, span});
      digests_.emplace_back();
    }
    ready_.notify_one();
  }

  // Returns once every submitted chunk is hashed; the calling thread helps.
  void wait_idle() {
    std::unique_lock lock(mu_);
    while (next_ < jobs_.size()) run_one(lock);
    idle_.wait(lock, [this] { return done_ == jobs_.size(); });
  }

  Index finish() {
    wait_idle();
    Index index;
    index.reserve(jobs_.size());
    for (std::size_t i = 0; i < jobs_.size(); ++i)
      index.try_emplace(hex(digests_[i]), jobs_[i].span);
    return index;
  }

 private:
  struct Job {
    const std::uint8_t* data;
    Span span;
  };

  // Takes the next job; called with the lock held, returns with it held.
  void run_one(std::unique_lock<std::mutex>& lock) {
    const std::size_t i = next_++;
    const Job job = jobs_[i];
    Digest& out = digests_[i];  // deque elements stay put while others are appended
    lock.unlock();
    out = sha256_digest({job.data, static_cast<std::size_t>(job.span.length)});
    lock.lock();
    if (++done_ == jobs_.size()) idle_.notify_all();
  }

  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      ready_.wait(lock, [this] { return stop_ || next_ < jobs_.size(); });
      if (next_ < jobs_.size()) {
        run_one(lock);
      } else if (stop_) {
        return;
      }
    }
  }

  std::mutex mu_;
  std::condition_variable ready_, idle_;
  std::deque<Job> jobs_;
  std::deque<Digest> digests_;
  std::size_t next_ = 0, done_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

std::size_t worker_count(std::uint64_t bytes) {
  if (bytes <= 2 * MAX_SIZE) return 0;  // small inputs: the calling thread alone
  return std::clamp<std::size_t>(platform::usable_cpus() - 1, 1, 8);
}

}  // namespace

std::size_t cut_length(std::span<const std::uint8_t> data, std::size_t min_size,
                       std::size_t avg_size, std::size_t max_size) {
  return cut_one(data.data(), data.size(), Params(min_size, avg_size, max_size));
}

std::vector<Span> cut(std::span<const std::uint8_t> data, std::size_t min_size,
                      std::size_t avg_size, std::size_t max_size) {
  const Params p(min_size, avg_size, max_size);
  std::vector<Span> out;
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t n = cut_one(data.data() + pos, data.size() - pos, p);
    out.push_back({pos, n});
    pos += n;
  }
  return out;
}

Index index_local(std::span<const std::uint8_t> data) {
  const Params p(MIN_SIZE, AVG_SIZE, MAX_SIZE);
  HashPool pool(worker_count(data.size()));
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t n = cut_one(data.data() + pos, data.size() - pos, p);
    pool.submit(data.data() + pos, {pos, n});
    pos += n;
  }
  return pool.finish();
}

namespace {

std::function<void(int, std::uint64_t, std::size_t)> read_hook;

// Reads at offset until buf is full or the file ends; returns the bytes read. A file that has
// become shorter simply ends sooner.
Result<std::size_t> read_full_at(int fd, std::uint8_t* buf, std::size_t n, std::uint64_t at) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(at + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(sys_message(errno));
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  if (read_hook) read_hook(fd, at, got);
  return got;
}

// The cut of one chunk judged as its bytes arrive, a piece at a time: the same cut points as
// cut_one, which looks at a pair of bytes only where both are there and judges each position
// by the bytes from the minimum size on. Nothing before the position is looked at again, so the
// bytes need not stay.
class Cutter {
 public:
  explicit Cutter(const Params& p)
      : p_(p),
        first_(p.min & ~std::size_t{1}),
        small_end_(2 * (p.avg / 2)),
        pairs_end_(2 * (p.max / 2)) {}

  void restart() {
    k_ = 0;
    hash_ = 0;
  }
  // The chunk's bytes so far.
  std::uint64_t length() const { return k_; }

  // Looks at data[0, n), the chunk's next bytes; returns how many of them belong to it and sets
  // ended when the chunk ends with them. Without eof the last byte may be left for the next call
  // (a pair is judged only whole); with eof the chunk ends by the end of data.
  std::size_t feed(const std::uint8_t* d, std::size_t n, bool eof, bool& ended) {
    ended = false;
    std::size_t j = 0;
    if (k_ < first_) {
      j = static_cast<std::size_t>(std::min<std::uint64_t>(first_ - k_, n));
      k_ += j;
    }
    const std::uint64_t base = k_ - j;  // the chunk position of d[0]
    std::uint64_t h = hash_;
    // The pairs up to end under one mask; true at a cut, with j at the chunk's end.
    auto pairs = [&](std::uint64_t end, std::uint64_t mask, std::uint64_t mask_ls) {
      const std::uint64_t k = base + j;
      if (k >= end) return false;
      const auto steps =
          static_cast<std::size_t>(std::min<std::uint64_t>((end - k) / 2, (n - j) / 2));
      const std::uint8_t* s = d + j;
      for (const std::uint8_t* stop = s + 2 * steps; s != stop; s += 2) {
        h = (h << 2) + GEAR_LS[s[0]];
        if ((h & mask_ls) == 0) {
          j = static_cast<std::size_t>(s - d);
          return true;
        }
        h += GEAR[s[1]];
        if ((h & mask) == 0) {
          j = static_cast<std::size_t>(s - d) + 1;
          return true;
        }
      }
      j += 2 * steps;
      return false;
    };
    if (j + 1 < n && (pairs(small_end_, p_.mask_s, p_.mask_s_ls) ||
                      pairs(pairs_end_, p_.mask_l, p_.mask_l_ls))) {
      hash_ = h;
      k_ = base + j;
      ended = true;
      return j;
    }
    hash_ = h;
    if (base + j >= pairs_end_) {
      // Past the last pair only the bytes up to the largest size remain (one for an odd size).
      const auto need = static_cast<std::size_t>(p_.max - (base + j));
      if (n - j < need && !eof) {
        k_ = base + j;
        return j;
      }
      j += std::min(need, n - j);
      ended = true;
    } else if (eof) {
      j = n;  // fewer than two bytes were left: the file ends the chunk
      ended = true;
    }
    k_ = base + j;
    return j;
  }

 private:
  const Params p_;
  const std::uint64_t first_, small_end_, pairs_end_;
  std::uint64_t k_ = 0, hash_ = 0;
};

// The size of each read. The cut needs no look-back and the digest is fed as the bytes pass,
// so a reader holds one block, never a whole chunk.
constexpr std::size_t BLOCK = 128 << 10;

struct Found {
  Span span;
  Digest digest;
};

// The chunks of a file from an offset on, read forward in blocks. Only pread(2) touches the
// file: a file that shrinks meanwhile ends early, it cannot fault.
class Reader {
 public:
  Reader(int fd, std::vector<std::uint8_t>& buf, const Params& p, std::uint64_t from)
      : fd_(fd), buf_(buf), cutter_(p), base_(from) {
    if (buf_.size() < BLOCK) buf_.resize(BLOCK);
  }

  // Where the next chunk starts.
  std::uint64_t offset() const { return base_ + pos_; }

  // The next chunk, with its digest when hash is set; nothing once the file has ended.
  Result<std::optional<Found>> next(bool hash) {
    Found out{{offset(), 0}, {}};
    cutter_.restart();
    for (bool ended = false; !ended;) {
      if (filled_ - pos_ < 2 && !eof_) {
        std::memmove(buf_.data(), buf_.data() + pos_, filled_ - pos_);
        base_ += pos_;
        filled_ -= pos_;
        pos_ = 0;
        const std::size_t want = buf_.size() - filled_;
        auto got = read_full_at(fd_, buf_.data() + filled_, want, base_ + filled_);
        if (!got) return std::unexpected(std::move(got.error()));
        filled_ += *got;
        eof_ = *got < want;
      }
      const std::uint8_t* at = buf_.data() + pos_;
      const std::size_t take = cutter_.feed(at, filled_ - pos_, eof_, ended);
      if (hash) digest_.update(std::span(at, take));
      pos_ += take;
    }
    out.span.length = cutter_.length();
    if (out.span.length == 0) return std::nullopt;
    if (hash) out.digest = digest_.take();
    return out;
  }

 private:
  int fd_;
  std::vector<std::uint8_t>& buf_;
  Cutter cutter_;
  digest::Sha256Stream digest_;
  std::uint64_t base_;  // file offset of buf_[0]
  std::size_t pos_ = 0, filled_ = 0;
  bool eof_ = false;
};

// The chunks of one stretch of the file [own, until), cut from a point LEAD bytes before it: a
// cut from any point meets the true cut after a few chunks, so the chunks found here are almost
// always the true ones. Whether they are is for the walk to see.
struct Block {
  std::vector<Found> chunks;  // the chunks that start in [own, until), in order
  std::uint64_t end = 0;      // where the last of them ends
  bool eof = false;           // the file ended at end
  std::optional<Error> error;
};

// Cuts from different points mostly meet within a few chunks (1.4 MiB in half the cases).
constexpr std::uint64_t LEAD = MAX_SIZE;
constexpr std::uint64_t MiB = 1 << 20;

void scan(int fd, std::vector<std::uint8_t>& buf, std::uint64_t own, std::uint64_t until,
          const Params& p, Block& out) {
  Reader r(fd, buf, p, own > LEAD ? own - LEAD : 0);
  while (r.offset() < until) {
    const std::uint64_t at = r.offset();
    auto chunk = r.next(at >= own);
    if (!chunk) {
      out.error = std::move(chunk.error());
      return;
    }
    if (!*chunk) {
      out.eof = true;
      break;
    }
    if (at >= own) out.chunks.push_back(**chunk);
  }
  out.end = r.offset();
}

// The blocks of one index_file call, scanned by worker threads and by the walking thread while
// it waits.
class Blocks {
 public:
  Blocks(int fd, std::uint64_t step, std::size_t count)
      : fd_(fd), step_(step), blocks_(count), done_(count, 0) {}

  std::size_t count() const { return blocks_.size(); }
  std::uint64_t own(std::size_t k) const { return k * step_; }
  // The last block runs to the end of the file, wherever that is now.
  std::uint64_t until(std::size_t k) const {
    return k + 1 == blocks_.size() ? UINT64_MAX : (k + 1) * step_;
  }

  void work() {
    std::vector<std::uint8_t> buf;
    std::unique_lock lock(mu_);
    while (!stop_ && next_ < blocks_.size()) run_one(lock, buf);
  }

  // Block k once it is scanned; the calling thread scans others meanwhile.
  Block& wait(std::size_t k, std::vector<std::uint8_t>& buf) {
    std::unique_lock lock(mu_);
    while (!done_[k]) {
      if (!stop_ && next_ < blocks_.size())
        run_one(lock, buf);
      else
        changed_.wait(lock);
    }
    return blocks_[k];
  }

  void stop() {
    std::lock_guard lock(mu_);
    stop_ = true;
  }

 private:
  // Called with the lock held, returns with it held.
  void run_one(std::unique_lock<std::mutex>& lock, std::vector<std::uint8_t>& buf) {
    const std::size_t k = next_++;
    lock.unlock();
    scan(fd_, buf, own(k), until(k), params_, blocks_[k]);
    lock.lock();
    done_[k] = 1;
    changed_.notify_all();
  }

  const int fd_;
  const std::uint64_t step_;
  const Params params_{MIN_SIZE, AVG_SIZE, MAX_SIZE};
  std::vector<Block> blocks_;
  std::vector<char> done_;
  std::size_t next_ = 0;
  bool stop_ = false;
  std::mutex mu_;
  std::condition_variable changed_;
};

}  // namespace

std::vector<Span> cut_streamed(std::span<const std::uint8_t> data, std::size_t min_size,
                               std::size_t avg_size, std::size_t max_size, std::size_t piece) {
  Cutter cutter(Params(min_size, avg_size, max_size));
  std::vector<Span> out;
  std::size_t pos = 0, filled = 0, start = 0;
  piece = std::max<std::size_t>(piece, 1);
  for (;;) {
    if (filled - pos < 2 && filled < data.size()) filled = std::min(data.size(), filled + piece);
    const bool eof = filled == data.size();
    bool ended = false;
    pos += cutter.feed(data.data() + pos, filled - pos, eof, ended);
    if (!ended) continue;
    if (cutter.length() == 0) return out;
    out.push_back({start, cutter.length()});
    start = pos;
    cutter.restart();
  }
}

void set_read_hook(std::function<void(int fd, std::uint64_t offset, std::size_t got)> hook) {
  read_hook = std::move(hook);
}

Result<Index> index_file(const std::filesystem::path& path) {
  // Opened without waiting: a FIFO in the file's place would block the open until a writer came.
  files::Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!f) return fail(sys_message(errno));
  return index_fd(f.get());
}

Result<Index> index_fd(int fd) {
  // Only a regular file has an end to read to: a FIFO may never send one, a device such as
  // /dev/zero never ends.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(sys_message(errno));
  if (S_ISDIR(st.st_mode)) return fail(sys_message(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(sys_message(EINVAL));
  platform::advise_sequential(fd);

  // The file is read, never mapped: a mapped file that another program shortens kills the
  // reader with SIGBUS, a read just ends early. The cut is sequential, but a cut from a true
  // chunk start gives the true chunks from there on; so stretches of the file are cut and
  // hashed on several threads, each from a little before its start, and the walk below
  // follows the true cut through them, cutting on its own only until it meets a start found
  // in a stretch.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::size_t workers = worker_count(size);
  const std::uint64_t step =
      workers == 0 ? size
                   : std::clamp<std::uint64_t>(size / (2 * (workers + 1)), 8 * MiB, 32 * MiB);
  const std::size_t count = workers == 0 ? 1 : static_cast<std::size_t>((size + step - 1) / step);
  Blocks blocks(fd, step, std::max<std::size_t>(count, 1));
  std::vector<std::thread> threads;
  struct Joiner {
    Blocks& blocks;
    std::vector<std::thread>& threads;
    ~Joiner() {
      blocks.stop();
      for (auto& t : threads) t.join();
    }
  } joiner{blocks, threads};
  try {
    for (std::size_t t = 0; t < workers && t + 1 < blocks.count(); ++t)
      threads.emplace_back([&blocks] { blocks.work(); });
  } catch (const std::system_error&) {
    // The threads made so far and this one do the work.
  }

  const Params p(MIN_SIZE, AVG_SIZE, MAX_SIZE);
  std::vector<std::uint8_t> buf;
  std::vector<Found> found;
  found.reserve(static_cast<std::size_t>(size / AVG_SIZE + 1));
  std::uint64_t pos = 0;
  bool ended = false;
  for (std::size_t k = 0; k < blocks.count() && !ended; ++k) {
    Block& b = blocks.wait(k, buf);
    if (b.error) return fail(std::move(*b.error));
    auto meets = [&] {
      auto it =
          std::lower_bound(b.chunks.begin(), b.chunks.end(), pos,
                           [](const Found& c, std::uint64_t at) { return c.span.offset < at; });
      return it != b.chunks.end() && it->span.offset == pos ? it : b.chunks.end();
    };
    auto it = meets();
    if (it == b.chunks.end()) {
      // The stretch's cut has not met the true one by here: cut on until it does.
      Reader r(fd, buf, p, pos);
      for (;;) {
        auto chunk = r.next(true);
        if (!chunk) return fail(std::move(chunk.error()));
        if (!*chunk) {
          ended = true;
          break;
        }
        found.push_back(**chunk);
        pos += (*chunk)->span.length;
        if (pos >= blocks.until(k) || (it = meets()) != b.chunks.end()) break;
      }
    }
    if (it != b.chunks.end()) {
      found.insert(found.end(), it, b.chunks.end());
      pos = b.end;
      ended = b.eof;
    }
    std::vector<Found>().swap(b.chunks);
  }

  Index index;
  index.reserve(found.size());
  for (const Found& c : found) index.try_emplace(hex(c.digest), c.span);
  return index;
}

std::string object_path(std::string_view hash) {
  const bool usable = hash.size() >= 2 && static_cast<unsigned char>(hash[0]) < 0x80 &&
                      static_cast<unsigned char>(hash[1]) < 0x80;
  std::string out = "chunks/";
  out += usable ? hash.substr(0, 2) : std::string_view("_");
  out += '/';
  out += hash;
  out += ".zst";
  return out;
}

}  // namespace varnok::chunk
