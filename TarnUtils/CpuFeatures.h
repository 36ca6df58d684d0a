// Which vector instruction sets the processor offers, detected once at run time, and the
// level the fast pixel routes use.
#pragma once

namespace TarnUtils {

// What the processor and the operating system together allow: an instruction set counts
// only when the system also saves its registers on a thread switch.
struct CpuFeatures {
  bool Sse2 = false;
  bool Avx2 = false;
  bool Avx512 = false;  // the foundation subset (AVX-512F) with BW and VL
};

// The processor this program runs on, detected on first use.
const CpuFeatures& DetectedCpuFeatures();

// The vector level the fast routes run at. Sse2 is every x86-64 processor's baseline.
enum class SimdLevel { Sse2, Avx2 };

// The best level the processor offers, or Sse2 while ForceBaselineSimd(true) holds.
SimdLevel ActiveSimdLevel();

// Makes every fast route use the SSE2 baseline even where the processor has more, so that
// the baseline code can be tested and timed on any machine. Set between operations.
void ForceBaselineSimd(bool force);

// "SSE2" or "AVX2", for labels.
const char* SimdLevelName(SimdLevel level);

}  // namespace TarnUtils
