// The fast filter paths' common engine, written once over a set of lane
// operations; portable.cpp, sse41.cpp, avx2.cpp, avx512.cpp and neon.cpp
// each supply one set and instantiate it. README.md beside this file derives
// every form used here from the plain loops' equations; in short:
//
// A lane is one band section on one channel slot, and a vector holds
// Lanes::kWidth of them. Channels are taken in groups of kWidth, kWidth / 2,
// ..., 1 slots; a vector of a group of G slots holds kWidth / G bands of each
// (lane i: slot i % G, band slot i / G). A block is done group by group in
// chunks of kChunkFrames frames, each in passes: the inputs and their
// differences x[n] - x[n-2]; the recurrences, a few vectors side by side so
// that their state stays in registers; the sums of the band terms per
// channel-sample; the output stage. Bands at 0 dB are dropped once per block.
// Histories and residues are loaded from EQ_State at the start of a block
// and stored back at its end, so between blocks they keep their layout there.
//
// - 32-bit sums wrap, so the band terms may be added in any order.
// - Device sections that bounded_sections.h admits hold their outputs as
//   32 y, so that each product's high half is its truncated result.
// - The clean arithmetic's sums are kept modulo 2^59, the residues' terms
//   folded into Beta and Gamma; class M by a mask, an XOR and a bias.
// - The silence rule ends a chunk before the first sample that clears.
//
// This header is included only by the fast paths' files, each compiled for
// its own instruction set. Everything in it has internal linkage, so that no
// function compiled for one instruction set can stand in for another's at
// link time; for the same reason it uses no inline function from elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "bounded_sections.h"
#include "engine_state.h"
#include "filter_bank_clean.h"
#include "filter_block.h"

namespace {
namespace lane_filter {

inline constexpr int kChunkFrames = 128;
// The 27 fraction bits a section's output drops; half an output unit.
inline constexpr std::int64_t kFractionMask = (std::int64_t{1} << 27) - 1;
inline constexpr std::int64_t kHalfUnit = std::int64_t{1} << 26;
inline constexpr std::int64_t kUnit = std::int64_t{1} << 27;
// The bounded kind's scale of Alpha and of the outputs: a product's high half
// is then its truncated result (bounded_sections.h).
inline constexpr int kBoundedShift = 5;
inline constexpr std::int32_t kBoundedScale = 1 << kBoundedShift;

// Scalar steps, the same as fixed_q27.h's (see the note above).
constexpr std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t WrapSubtract(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
template <typename Word>
constexpr std::int32_t LowWord(Word value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}
constexpr std::int16_t Saturate(std::int64_t value) {
  return value > INT16_MAX   ? INT16_MAX
         : value < INT16_MIN ? INT16_MIN
                             : static_cast<std::int16_t>(value);
}

// The output stage of one channel-sample from its input and the sum of its
// band terms. Device: the Q27 product truncated, then halved; clean: one
// rounding for the preamp and the halving together.
template <bool kClean>
constexpr std::int16_t FinishSample(std::int32_t x, std::int32_t sum, std::int32_t preampGain) {
  const std::int64_t product = static_cast<std::int64_t>(WrapAdd(x, sum)) * preampGain;
  if constexpr (kClean) {
    return Saturate((product + kUnit) >> 28);
  } else {
    return Saturate(LowWord(product >> 27) >> 1);
  }
}

// How the sections of one vector form their results. The planning puts the
// kinds of one arithmetic in this order.
enum class Kind {
  kBoundedDevice,  // truncated products, outputs held as 32 y (bounded_sections.h)
  kDevice,         // truncated products
  kSecondOrder,    // clean, class N: 2 A1 - A2 fed back
  kFirstOrder,     // clean, classes P and M: A1 fed back once, with a sign per lane
};

constexpr bool IsDevice(Kind kind) {
  return kind == Kind::kBoundedDevice || kind == Kind::kDevice;
}

// One vector's words and state, in registers.
template <class Lanes>
struct SectionVector {
  // Alpha, Beta, Gamma and GainDelta; for the clean arithmetic Beta and Gamma
  // with the histories' terms folded in (README.md); bounded: 32 Alpha.
  typename Lanes::Value alpha, beta, gamma, gain;
  // The last two outputs; bounded: 32 times them.
  typename Lanes::Value y1, y2;
  // Clean: the last two section sums, modulo 2^59.
  typename Lanes::Wide a1, a2;
  // First order: the feedback is ((a1 & feedbackMask) ^ feedbackSign) +
  // feedbackBias: A1 for class P; 2^27 - A1 for class M where Gamma < 0; the
  // half unit alone for class M elsewhere.
  typename Lanes::Wide feedbackMask, feedbackSign, feedbackBias;
};

// The same lane by lane in memory, where a block's start writes them and its
// end reads them one lane at a time. RunSections loads them as vectors, a
// while after they were written: a vector load of words just stored lane by
// lane would wait for the stores to leave the store buffer.
template <class Lanes>
struct LaneVector {
  using LaneWord = typename Lanes::LaneWord;
  static constexpr auto kLanes = static_cast<std::size_t>(Lanes::kWidth);
  LaneWord alpha[kLanes], beta[kLanes], gamma[kLanes], gain[kLanes];
  LaneWord y1[kLanes], y2[kLanes];
  std::int64_t a1[kLanes], a2[kLanes];
  std::int64_t feedbackMask[kLanes], feedbackSign[kLanes], feedbackBias[kLanes];
};

// One sample through one vector of sections of kind kKind. The new output
// (and sum) replaces the older one, y2 (and a2): the caller swaps the roles
// from sample to sample instead of moving values. The weighted outputs are
// added to `sum`.
template <class Lanes, Kind kKind>
[[gnu::always_inline]] inline void RunSection(
    typename Lanes::Value d, const SectionVector<Lanes>& words, const typename Lanes::Value& y1,
    typename Lanes::Value& y2, const typename Lanes::Wide& a1, typename Lanes::Wide& a2,
    typename Lanes::Value& sum) {
  using Value = typename Lanes::Value;
  using Wide = typename Lanes::Wide;
  if constexpr (kKind == Kind::kBoundedDevice) {
    // Each product's high half is its truncated result (bounded_sections.h).
    const Value fed =
        Lanes::HighDifference(Lanes::Product(d, words.alpha), Lanes::Product(y2, words.beta));
    y2 = Lanes::ScaledFromHigh(Lanes::HighSum(fed, Lanes::Product(y1, words.gamma)));
    sum = Lanes::AddHighTerm(sum, Lanes::Product(words.gain, y2));
  } else if constexpr (kKind == Kind::kDevice) {
    const Value fed =
        Lanes::Subtract(Lanes::Q27Product(d, words.alpha), Lanes::Q27Product(y2, words.beta));
    y2 = Lanes::Add(fed, Lanes::Q27Product(y1, words.gamma));
    sum = Lanes::AddTerm(sum, Lanes::Product(words.gain, y2));
  } else {
    Wide feedback;
    if constexpr (kKind == Kind::kSecondOrder) {
      feedback = Lanes::AddWide(a1, Lanes::SubtractWide(a1, a2));
    } else {
      feedback = Lanes::AddWide(Lanes::MaskAndFlip(a1, words.feedbackMask, words.feedbackSign),
                                words.feedbackBias);
    }
    const Wide fed = Lanes::AddWide(
        Lanes::SubtractWide(Lanes::Product(d, words.alpha), Lanes::Product(y2, words.beta)),
        feedback);
    a2 = Lanes::AddWide(fed, Lanes::Product(y1, words.gamma));
    y2 = Lanes::FloorShift27(a2);
    sum = Lanes::AddRoundedTerm(sum, Lanes::Product(words.gain, y2));
  }
}

// Vectors of the kinds kKinds, one each, side by side through `frames`
// samples of a group of kGroup slots, so that their recurrences overlap; the
// weighted outputs are added to `before` into `sums`, one vector per sample.
// `differences` holds kGroup values per sample. Kept out of line: one small
// loop for each combination, easy to read in a listing.
template <class Lanes, int kGroup, Kind... kKinds>
[[gnu::noinline]] void RunSections(LaneVector<Lanes>* vectors, const std::int32_t* differences,
                                   const typename Lanes::Value* before, typename Lanes::Value* sums,
                                   int frames) {
  using Value = typename Lanes::Value;
  using Wide = typename Lanes::Wide;
  constexpr std::size_t kCount = sizeof...(kKinds);
  // Local copies, which the sums stored below cannot alias.
  SectionVector<Lanes> words[kCount];
  Value y1[kCount], y2[kCount];
  Wide a1[kCount], a2[kCount];
  for (std::size_t k = 0; k < kCount; ++k) {
    const LaneVector<Lanes>& lanes = vectors[k];
    words[k].alpha = Lanes::Load(lanes.alpha);
    words[k].beta = Lanes::Load(lanes.beta);
    words[k].gamma = Lanes::Load(lanes.gamma);
    words[k].gain = Lanes::Load(lanes.gain);
    words[k].feedbackMask = Lanes::LoadWide(lanes.feedbackMask);
    words[k].feedbackSign = Lanes::LoadWide(lanes.feedbackSign);
    words[k].feedbackBias = Lanes::LoadWide(lanes.feedbackBias);
    y1[k] = Lanes::Load(lanes.y1);
    y2[k] = Lanes::Load(lanes.y2);
    a1[k] = Lanes::LoadWide(lanes.a1);
    a2[k] = Lanes::LoadWide(lanes.a2);
  }
  // Sample n + 1 takes the state that sample n left in the other variables.
  const auto run = [&]<std::size_t... kIndex>(std::index_sequence<kIndex...>, int n, Value* newer,
                                              Value* older, Wide* newerSums, Wide* olderSums) {
    const Value d = Lanes::template LoadDifferences<kGroup>(differences + n * kGroup);
    Value sum = before[n];
    (RunSection<Lanes, kKinds>(d, words[kIndex], newer[kIndex], older[kIndex], newerSums[kIndex],
                               olderSums[kIndex], sum),
     ...);
    sums[n] = sum;
  };
  constexpr auto kIndices = std::make_index_sequence<kCount>{};
  int n = 0;
  for (; n + 2 <= frames; n += 2) {
    run(kIndices, n, y1, y2, a1, a2);
    run(kIndices, n + 1, y2, y1, a2, a1);
  }
  if (n < frames) {
    run(kIndices, n, y1, y2, a1, a2);
    for (std::size_t k = 0; k < kCount; ++k) {
      std::swap(y1[k], y2[k]);
      std::swap(a1[k], a2[k]);
    }
  }
  for (std::size_t k = 0; k < kCount; ++k) {
    Lanes::Store(vectors[k].y1, y1[k]);
    Lanes::Store(vectors[k].y2, y2[k]);
    Lanes::StoreWide(vectors[k].a1, a1[k]);
    Lanes::StoreWide(vectors[k].a2, a2[k]);
  }
}

// How many vectors run side by side: as many as the registers hold with the
// state of each.
template <class Lanes>
constexpr int GroupVectors(Kind kind) {
  return IsDevice(kind) ? Lanes::kDeviceGroupVectors : Lanes::kCleanGroupVectors;
}

// Whether a group whose kinds so far are kChosen may take kNext: the same
// arithmetic, never a kind before the last one, as many as GroupVectors
// allows, and the bounded kind only where the lanes have its operations.
template <class Lanes, Kind kNext, Kind... kChosen>
constexpr bool MayFollow() {
  constexpr Kind kChosenKinds[] = {kNext, kChosen...};
  constexpr int kCount = static_cast<int>(sizeof...(kChosen));
  if (kNext == Kind::kBoundedDevice && !Lanes::kBoundedProducts) return false;
  if (kCount >= GroupVectors<Lanes>(kNext)) return false;
  if (kCount == 0) return true;
  const Kind last = kChosenKinds[kCount];
  return IsDevice(last) == IsDevice(kNext) && static_cast<int>(last) <= static_cast<int>(kNext);
}

// RunSections for `count` vectors from `vectors` on, whose kinds are
// `kinds`; the kinds chosen so far are kChosen. The planning keeps each
// group to one arithmetic, its kinds in Kind's order, so only those
// sequences are instantiated.
template <class Lanes, int kGroup, Kind... kChosen>
void RunSectionGroup(const Kind* kinds, int count, LaneVector<Lanes>* vectors,
                     const std::int32_t* differences, const typename Lanes::Value* before,
                     typename Lanes::Value* sums, int frames) {
  constexpr int kChosenCount = static_cast<int>(sizeof...(kChosen));
  if constexpr (kChosenCount > 0) {
    if (count == kChosenCount) {
      RunSections<Lanes, kGroup, kChosen...>(vectors, differences, before, sums, frames);
      return;
    }
  }
  if constexpr (kChosenCount < EQ_BAND_COUNT) {
    const Kind next = kinds[kChosenCount];
    const auto take = [&]<Kind kNext>() {
      if constexpr (MayFollow<Lanes, kNext, kChosen...>()) {
        if (next != kNext) return false;
        RunSectionGroup<Lanes, kGroup, kChosen..., kNext>(kinds, count, vectors, differences,
                                                          before, sums, frames);
        return true;
      } else {
        return false;
      }
    };
    static_cast<void>(take.template operator()<Kind::kBoundedDevice>() ||
                      take.template operator()<Kind::kDevice>() ||
                      take.template operator()<Kind::kSecondOrder>() ||
                      take.template operator()<Kind::kFirstOrder>());
  }
}

// The clean arithmetic's class of a band as the plain loop reads it: any
// class but N and P is class M.
inline EQ_SectionClass CleanClassOf(const EQ_State& state, int band) {
  const EQ_SectionClass sectionClass = state.BandClasses[band];
  return sectionClass == EQ_SECTION_NEAR_ONE || sectionClass == EQ_SECTION_POSITIVE_GAMMA
             ? sectionClass
             : EQ_SECTION_NONPOSITIVE_GAMMA;
}

// A band's Beta and Gamma with the histories' terms of the sums folded in.
// Both fit in 32 bits for every table word; false for words that no table
// gives, where they do not.
inline bool CleanWordsOf(const EQ_State& state, int band, std::int32_t& beta, std::int32_t& gamma) {
  const EQ_BandSection& section = state.Bands[band];
  std::int64_t folded[2] = {section.Beta, section.Gamma};
  switch (CleanClassOf(state, band)) {
    case EQ_SECTION_NEAR_ONE:
      folded[0] -= kUnit;
      folded[1] -= 2 * kUnit;
      break;
    case EQ_SECTION_POSITIVE_GAMMA:
      folded[1] -= kUnit;
      break;
    default:
      if (section.Gamma < 0) folded[1] += kUnit;
      break;
  }
  for (const std::int64_t word : folded) {
    if (word < INT32_MIN || word > INT32_MAX) return false;
  }
  beta = static_cast<std::int32_t>(folded[0]);
  gamma = static_cast<std::int32_t>(folded[1]);
  return true;
}

// The bands with a gain, in the order their vectors take them: band order in
// the device arithmetic; in the clean one class N first, then the others.
// Each entry's class and words are worked out once per block, for every
// channel group.
struct ActiveBands {
  int count = 0;
  int bands[EQ_BAND_COUNT];
  Kind kinds[EQ_BAND_COUNT];
  EQ_SectionClass classes[EQ_BAND_COUNT];  // clean: CleanClassOf
  std::int32_t betas[EQ_BAND_COUNT];       // clean: the folded words of CleanWordsOf
  std::int32_t gammas[EQ_BAND_COUNT];
  // Device: the bound of bounded_sections.h covers the band's words, so that
  // a channel group whose histories pass the check takes the bounded kind.
  bool admitted[EQ_BAND_COUNT];
  bool wordsFit = true;  // clean: every band's folded words fit in 32 bits
};

// `boundedProducts`: the lanes have the bounded kind's operations.
inline ActiveBands ActiveBandsOf(const EQ_State& state, bool boundedProducts) {
  ActiveBands active;
  const bool clean = state.FilterArithmetic == EQ_ARITHMETIC_CLEAN;
  // The set the words were most likely taken from.
  const std::int32_t likelySet = state.CoefficientSet == nullptr ? state.Stream->RateIndex : -1;
  constexpr Kind kOrder[] = {Kind::kSecondOrder, Kind::kFirstOrder};
  for (const Kind kind : kOrder) {
    for (int band = 0; band < EQ_BAND_COUNT; ++band) {
      const EQ_BandSection& section = state.Bands[band];
      if (section.GainDelta == 0) continue;
      const EQ_SectionClass sectionClass = CleanClassOf(state, band);
      const Kind bandKind = !clean                                ? Kind::kDevice
                            : sectionClass == EQ_SECTION_NEAR_ONE ? Kind::kSecondOrder
                                                                  : Kind::kFirstOrder;
      if (clean && bandKind != kind) continue;
      const int entry = active.count++;
      active.bands[entry] = band;
      active.kinds[entry] = bandKind;
      active.classes[entry] = sectionClass;
      active.betas[entry] = section.Beta;
      active.gammas[entry] = section.Gamma;
      active.admitted[entry] =
          !clean && boundedProducts && bounded_sections::Admitted(section, band, likelySet);
      if (clean && !CleanWordsOf(state, band, active.betas[entry], active.gammas[entry])) {
        active.wordsFit = false;
      }
    }
    if (!clean) break;
  }
  return active;
}

// The silence rule over the samples of slot `c` in a chunk of `frames`
// frames (x[n * kGroup + c], the frame before at x[c - kGroup]), with `run`
// the slot's count before the chunk: whether the chunk's first sample clears
// the slot, and the first later sample that does (`frames` when none).
struct SilenceScan {
  bool clearFirst = false;
  int nextClear = 0;
};

template <int kGroup>
SilenceScan ScanSilence(const std::int32_t* x, int c, int frames, std::int32_t run,
                        std::int32_t limit, bool blockStart) {
  SilenceScan scan;
  scan.nextClear = frames;
  if (limit > frames && run >= 0) {
    // A run that starts after a non-zero sample cannot reach Z within the
    // chunk, so only the zeros it starts with can clear.
    if (x[c] != 0) return scan;
    if (run >= limit) {
      // At Z already: the first zero clears at the start of a block (the
      // words may have changed since), or where Z was lowered.
      scan.clearFirst = blockStart || run != limit;
      return scan;
    }
    // The count reaches Z at this sample, if the zeros last so long.
    const std::int32_t reachedAt = limit - 1 - run;
    if (reachedAt >= frames) return scan;
    for (int n = 1; n <= reachedAt; ++n) {
      if (x[n * kGroup + c] != 0) return scan;
    }
    if (reachedAt == 0) {
      scan.clearFirst = true;
    } else {
      scan.nextClear = static_cast<int>(reachedAt);
    }
    return scan;
  }
  // Sample by sample, for a Z shorter than a chunk or a count no block
  // leaves: the rule as the plain loop applies it, except that a zero
  // sample right after one that cleared changes nothing.
  for (int n = 0; n < frames; ++n) {
    if (x[n * kGroup + c] != 0) {
      run = 0;
      continue;
    }
    const std::int32_t counted = run < limit ? run + 1 : limit;
    const bool afterZero = n > 0 ? x[(n - 1) * kGroup + c] == 0 : !blockStart && x[c - kGroup] == 0;
    if (counted == limit && !(afterZero && run == limit)) {
      if (n > 0) {
        scan.nextClear = n;
        return scan;
      }
      scan.clearFirst = true;
    }
    run = counted;
  }
  return scan;
}

// A count after `frames` zero samples.
inline std::int32_t RunAfterSilence(int frames, std::int32_t run, std::int32_t limit) {
  if (run >= limit) return limit;
  return std::int64_t{limit} - run > frames ? run + frames : limit;
}

// The count of slot `c` after the chunk's first `frames` frames.
template <int kGroup>
std::int32_t RunAfter(const std::int32_t* x, int c, int frames, std::int32_t run,
                      std::int32_t limit) {
  if (limit > frames && run >= 0) {
    int last = frames - 1;
    while (last >= 0 && x[last * kGroup + c] == 0) --last;
    if (last >= 0) return frames - 1 - last;
    return RunAfterSilence(frames, run, limit);
  }
  for (int n = 0; n < frames; ++n) {
    run = x[n * kGroup + c] != 0 ? 0 : (run < limit ? run + 1 : limit);
  }
  return run;
}

// The counts of the group's slots after the chunk's first `frames` frames.
// A chunk that ends in silence on every slot is tested whole first: in
// silence there is no sample to stop a slot's search.
template <int kGroup>
void RunsAfter(const std::int32_t* x, int frames, std::int32_t* runs, std::int32_t limit) {
  bool endsSilent = true;
  for (int c = 0; c < kGroup; ++c) endsSilent = endsSilent && x[(frames - 1) * kGroup + c] == 0;
  if (endsSilent) {
    std::int32_t any = 0;
    for (int i = 0; i < frames * kGroup; ++i) any |= x[i];
    if (any == 0) {
      for (int c = 0; c < kGroup; ++c) runs[c] = RunAfterSilence(frames, runs[c], limit);
      return;
    }
  }
  for (int c = 0; c < kGroup; ++c) runs[c] = RunAfter<kGroup>(x, c, frames, runs[c], limit);
}

// Channel slots firstSlot .. firstSlot + kGroup - 1 through the whole block.
template <class Lanes, int kGroup>
void FilterChannelGroup(EQ_State& state, const FilterBlock& block, const ActiveBands& active,
                        int firstSlot) {
  using Value = typename Lanes::Value;
  using LaneWord = typename Lanes::LaneWord;
  constexpr int kWidth = Lanes::kWidth;
  constexpr int kBandsPerVector = kWidth / kGroup;
  static_assert(kBandsPerVector * kGroup == kWidth);
  // With one partial vector per kind at most, ten bands never need more.
  constexpr int kMaxVectors = EQ_BAND_COUNT;
  const bool clean = state.FilterArithmetic == EQ_ARITHMETIC_CLEAN;

  // Lane i serves slot firstSlot + i % kGroup and band slot i / kGroup of its
  // vector, which holds an entry of `active`; -1 marks a padding band slot.
  // A vector holds bands of one kind.
  LaneVector<Lanes> vectors[std::size_t{kMaxVectors}];
  Kind kinds[std::size_t{kMaxVectors}];
  int vectorEntries[std::size_t{kMaxVectors}][std::size_t{kBandsPerVector}];
  int vectorCount = 0;

  // An admitted band takes the bounded kind where the group's histories pass
  // the block-start check (bounded_sections.h); those bands go first.
  bool inputsAdmitted = true;
  for (int c = 0; c < kGroup; ++c) {
    const EQ_InputHistory& input = state.InHistory[firstSlot + c];
    inputsAdmitted = inputsAdmitted && bounded_sections::InputAdmitted(input.X1) &&
                     bounded_sections::InputAdmitted(input.X2);
  }
  Kind entryKinds[EQ_BAND_COUNT];
  int order[EQ_BAND_COUNT];
  int ordered = 0;
  for (int i = 0; i < active.count; ++i) {
    bool bounded = inputsAdmitted && active.admitted[i];
    for (int c = 0; bounded && c < kGroup; ++c) {
      const EQ_OutputHistory& history = state.OutHistory[firstSlot + c][active.bands[i]];
      bounded = bounded_sections::HistoryAdmitted(history.Y1) &&
                bounded_sections::HistoryAdmitted(history.Y2);
    }
    entryKinds[i] = bounded ? Kind::kBoundedDevice : active.kinds[i];
    if (bounded) order[ordered++] = i;
  }
  for (int i = 0; i < active.count; ++i) {
    if (entryKinds[i] != Kind::kBoundedDevice) order[ordered++] = i;
  }

  int filled = kBandsPerVector;
  for (const int i : std::span(order, static_cast<std::size_t>(active.count))) {
    if (filled == kBandsPerVector || kinds[vectorCount - 1] != entryKinds[i]) {
      kinds[vectorCount] = entryKinds[i];
      for (int& entry : vectorEntries[vectorCount]) entry = -1;
      ++vectorCount;
      filled = 0;
    }
    vectorEntries[vectorCount - 1][filled++] = i;
  }

  for (int v = 0; v < vectorCount; ++v) {
    // Padding lanes stay all zero: no gain, so they add nothing to the sums.
    vectors[v] = {};
    auto& [alpha, beta, gamma, gain, y1, y2, a1, a2, feedbackMask, feedbackSign, feedbackBias] =
        vectors[v];
    // Band slot by band slot: the words once, then each slot's lane.
    const Kind kind = kinds[v];
    const LaneWord scale = kind == Kind::kBoundedDevice ? kBoundedScale : 1;
    for (int j = 0; j < kBandsPerVector; ++j) {
      const int entry = vectorEntries[v][j];
      if (entry < 0) continue;
      const int band = active.bands[entry];
      const EQ_BandSection& section = state.Bands[band];
      const EQ_SectionClass sectionClass = active.classes[entry];
      // First order: A1 for class P; for class M, (A1 ^ -1) + 1 = -A1, plus
      // 2^27, where Gamma < 0, else the half unit alone.
      const bool fedBack = section.Gamma < 0;
      const std::int64_t mask = sectionClass == EQ_SECTION_POSITIVE_GAMMA || fedBack ? -1 : 0;
      const std::int64_t sign = sectionClass == EQ_SECTION_NONPOSITIVE_GAMMA && fedBack ? -1 : 0;
      const std::int64_t bias = sectionClass != EQ_SECTION_NONPOSITIVE_GAMMA ? 0
                                : fedBack                                    ? kUnit + 1
                                                                             : kHalfUnit;
      for (int c = 0; c < kGroup; ++c) {
        const int lane = j * kGroup + c;
        const EQ_OutputHistory& history = state.OutHistory[firstSlot + c][band];
        alpha[lane] = section.Alpha * scale;
        beta[lane] = active.betas[entry];
        gamma[lane] = active.gammas[entry];
        gain[lane] = section.GainDelta;
        y1[lane] = history.Y1 * scale;
        y2[lane] = history.Y2 * scale;
        if (IsDevice(kind)) continue;
        // Sums that leave exactly these histories and residues.
        const EQ_Residues& residues = state.Residues[firstSlot + c][band];
        a1[lane] = history.Y1 * kUnit + residues.E1;
        a2[lane] = history.Y2 * kUnit + residues.E2;
        if (sectionClass == EQ_SECTION_NONPOSITIVE_GAMMA) a1[lane] += kHalfUnit;
        feedbackMask[lane] = mask;
        feedbackSign[lane] = sign;
        feedbackBias[lane] = bias;
      }
    }
  }

  // Vectors side by side, in groups of one arithmetic as even in size as
  // their number allows (counted out without dividing: ARMv5TE has no divide
  // instruction).
  int groupStarts[std::size_t{kMaxVectors + 1}];
  int groupCount = 0;
  for (int v = 0; v < vectorCount;) {
    int run = 1;
    while (v + run < vectorCount && IsDevice(kinds[v + run]) == IsDevice(kinds[v])) {
      ++run;
    }
    const int most = GroupVectors<Lanes>(kinds[v]);
    int groups = 1;
    while (groups * most < run) ++groups;
    int size = 1;
    while ((size + 1) * groups <= run) ++size;
    const int larger = run - size * groups;  // groups that take one vector more
    for (int g = 0; g < groups; ++g) {
      groupStarts[groupCount++] = v;
      v += size + (g < larger ? 1 : 0);
    }
  }
  groupStarts[groupCount] = vectorCount;
  // Where the first group's sums start from.
  static const Value zeroSums[std::size_t{kChunkFrames}] = {};

  // The chunk's inputs as one array of kGroup values per frame, after the
  // two frames before it (the input history); its differences x[n] - x[n-2];
  // the sums of the band terms, one vector per frame, then one value per
  // channel-sample; and the output samples. The output stage works in whole
  // blocks of Lanes::kOutputBlock values and the reduction of the sums in
  // blocks of up to kWidth frames, so the arrays run on past a chunk and their
  // padding is kept zero.
  constexpr int kHistory = 2 * kGroup;
  constexpr int kValues = kChunkFrames * kGroup;
  constexpr int kPadded = kValues + Lanes::kOutputBlock;
  std::int32_t inputs[std::size_t{kHistory + kPadded}];
  std::int32_t differences[std::size_t{kValues}];
  Value sums[std::size_t{kChunkFrames + kWidth}];
  std::int32_t sampleSums[std::size_t{kPadded + kWidth}];
  std::int16_t samples[std::size_t{kPadded}];
  for (int c = 0; c < kGroup; ++c) {
    inputs[c] = state.InHistory[firstSlot + c].X2;
    inputs[kGroup + c] = state.InHistory[firstSlot + c].X1;
  }
  if (vectorCount == 0) {
    for (std::int32_t& sum : sampleSums) sum = 0;
  }
  const std::int32_t preampGain = state.PreampGain;
  const auto stride = static_cast<std::size_t>(block.Channels);
  // The group is the whole frame: inputs and outputs are contiguous.
  const bool wholeFrames = kGroup == block.Channels;

  // The counts of the latest zero samples, kept in either arithmetic, and
  // the clean arithmetic's clearing of one slot: its input history, every
  // band's words in the instance and its lanes in the vectors, as they would
  // be loaded from cleared words.
  std::int32_t runs[std::size_t{kGroup}];
  for (int c = 0; c < kGroup; ++c) runs[c] = state.ZeroRuns[firstSlot + c];
  const std::int32_t limit = state.SilenceLimit;
  const auto clearSlot = [&](int c) {
    inputs[c] = 0;
    inputs[kGroup + c] = 0;
    const int slot = firstSlot + c;
    for (int band = 0; band < EQ_BAND_COUNT; ++band) {
      state.OutHistory[slot][band] = {};
      state.Residues[slot][band] = {};
    }
    for (int v = 0; v < vectorCount; ++v) {
      LaneVector<Lanes>& lanes = vectors[v];
      for (int lane = c; lane < kWidth; lane += kGroup) {
        const int entry = vectorEntries[v][lane / kGroup];
        if (entry < 0) continue;
        lanes.y1[lane] = lanes.y2[lane] = 0;
        lanes.a1[lane] = active.classes[entry] == EQ_SECTION_NONPOSITIVE_GAMMA ? kHalfUnit : 0;
        lanes.a2[lane] = 0;
      }
    }
  };

  for (std::int32_t first = 0; first < block.Frames;) {
    int frames =
        block.Frames - first < kChunkFrames ? static_cast<int>(block.Frames - first) : kChunkFrames;
    const std::size_t offset =
        static_cast<std::size_t>(first) * stride + static_cast<std::size_t>(firstSlot);
    const std::int16_t* in = block.In + offset;
    std::int16_t* out = block.Out + offset;

    // Every input of the chunk is read here, before any output of it is
    // written, so the output may overwrite the input in place. (A chunk that
    // the silence rule shortens reads the rest again as the next one.)
    std::int32_t* x = inputs + kHistory;
    if (wholeFrames) {
      for (int i = 0; i < frames * kGroup; ++i) x[i] = in[i];
    } else {
      for (int n = 0; n < frames; ++n) {
        for (int c = 0; c < kGroup; ++c) {
          x[n * kGroup + c] =
              in[static_cast<std::size_t>(n) * stride + static_cast<std::size_t>(c)];
        }
      }
    }
    if (clean) {
      int cut = frames;
      for (int c = 0; c < kGroup; ++c) {
        const SilenceScan scan = ScanSilence<kGroup>(x, c, frames, runs[c], limit, first == 0);
        if (scan.clearFirst) clearSlot(c);
        if (scan.nextClear < cut) cut = scan.nextClear;
      }
      frames = cut;
    }
    RunsAfter<kGroup>(x, frames, runs, limit);
    const int values = frames * kGroup;
    const int padded =
        (values + Lanes::kOutputBlock - 1) / Lanes::kOutputBlock * Lanes::kOutputBlock;
    for (int i = values; i < padded; ++i) x[i] = 0;

    if (vectorCount != 0) {
      for (int i = 0; i < values; ++i) differences[i] = WrapSubtract(x[i], inputs[i]);
      const Value* before = zeroSums;
      for (int g = 0; g < groupCount; ++g) {
        const int v = groupStarts[g];
        RunSectionGroup<Lanes, kGroup>(kinds + v, groupStarts[g + 1] - v, vectors + v, differences,
                                       before, sums, frames);
        before = sums;
      }
      // The reduction reads whole blocks of frames: beyond the chunk, zeros.
      for (int n = frames; n < frames + kWidth; ++n) sums[n] = Lanes::Zero();
      Lanes::template ReduceSums<kGroup>(sums, frames, sampleSums);
      for (int i = values; i < padded; ++i) sampleSums[i] = 0;
    }

    const auto finish = [&](int from, int count, std::int16_t* into) {
      if (clean) {
        Lanes::template FinishSamples<true>(x + from, sampleSums + from, count, preampGain, into);
      } else {
        Lanes::template FinishSamples<false>(x + from, sampleSums + from, count, preampGain, into);
      }
    };
    if (wholeFrames) {
      // Whole blocks of the output stage straight into the output, the rest
      // through `samples`, since the stage writes whole blocks.
      const int direct = values / Lanes::kOutputBlock * Lanes::kOutputBlock;
      finish(0, direct, out);
      if (direct < values) {
        finish(direct, padded - direct, samples);
        for (int i = direct; i < values; ++i) out[i] = samples[i - direct];
      }
    } else {
      finish(0, padded, samples);
      for (int n = 0; n < frames; ++n) {
        for (int c = 0; c < kGroup; ++c) {
          out[static_cast<std::size_t>(n) * stride + static_cast<std::size_t>(c)] =
              samples[n * kGroup + c];
        }
      }
    }
    // The chunk's last two frames are the next one's history.
    for (int i = 0; i < kHistory; ++i) inputs[i] = inputs[values + i];
    first += frames;
  }
  for (int c = 0; c < kGroup; ++c) state.ZeroRuns[firstSlot + c] = runs[c];

  for (int c = 0; c < kGroup; ++c) {
    state.InHistory[firstSlot + c].X2 = inputs[c];
    state.InHistory[firstSlot + c].X1 = inputs[kGroup + c];
  }
  for (int v = 0; v < vectorCount; ++v) {
    const auto& [alpha, beta, gamma, gain, y1, y2, a1, a2, mask, sign, bias] = vectors[v];
    const Kind kind = kinds[v];
    // 32 y for the bounded kind, and y within 2^26 (bounded_sections.h):
    // the shift back is exact.
    const int shift = kind == Kind::kBoundedDevice ? kBoundedShift : 0;
    for (int j = 0; j < kBandsPerVector; ++j) {
      const int entry = vectorEntries[v][j];
      if (entry < 0) continue;
      const int band = active.bands[entry];
      const EQ_SectionClass sectionClass = active.classes[entry];
      for (int c = 0; c < kGroup; ++c) {
        const int lane = j * kGroup + c;
        const int slot = firstSlot + c;
        state.OutHistory[slot][band].Y1 = LowWord(y1[lane]) >> shift;
        state.OutHistory[slot][band].Y2 = LowWord(y2[lane]) >> shift;
        if (IsDevice(kind)) continue;
        // The residues are the fraction bits of the last sums. After a
        // single frame the older one is the residue the block started with.
        EQ_Residues& residues = state.Residues[slot][band];
        if (sectionClass == EQ_SECTION_NEAR_ONE) {
          residues.E2 = block.Frames == 1 ? residues.E1 : LowWord(a2[lane] & kFractionMask);
        }
        residues.E1 = LowWord(a1[lane] & kFractionMask);
        if (sectionClass == EQ_SECTION_NONPOSITIVE_GAMMA) {
          residues.E1 = WrapSubtract(residues.E1, static_cast<std::int32_t>(kHalfUnit));
        }
      }
    }
  }
}

// The entry point of a path: every channel group of the block.
template <class Lanes>
void FilterBlockOnLanes(EQ_State& state, const FilterBlock& block) {
  if (block.Frames <= 0) return;
  const ActiveBands active = ActiveBandsOf(state, Lanes::kBoundedProducts);
  if (!active.wordsFit) {
    // Words that no coefficient table gives; the plain loop is exact for them.
    RunFiltersClean(state);
    return;
  }
  for (int slot = 0; slot < block.Channels;) {
    const int remaining = block.Channels - slot;
    if constexpr (Lanes::kWidth >= 8) {
      if (remaining >= 8) {
        FilterChannelGroup<Lanes, 8>(state, block, active, slot);
        slot += 8;
        continue;
      }
    }
    if constexpr (Lanes::kWidth >= 4) {
      if (remaining >= 4) {
        FilterChannelGroup<Lanes, 4>(state, block, active, slot);
        slot += 4;
        continue;
      }
    }
    if constexpr (Lanes::kWidth >= 2) {
      if (remaining >= 2) {
        FilterChannelGroup<Lanes, 2>(state, block, active, slot);
        slot += 2;
        continue;
      }
    }
    FilterChannelGroup<Lanes, 1>(state, block, active, slot);
    slot += 1;
  }
}

}  // namespace lane_filter
}  // namespace
