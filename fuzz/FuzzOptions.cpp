// AddressSanitizer's options for the fuzz targets, read before
// ASAN_OPTIONS. A request for more than 64 MiB fails as if memory had run
// out: a short input claiming a huge picture would otherwise spend the
// fuzzer's time on the sanitizer's shadow of pages it never fills (those
// claims are the hostile-header tests' and the sweep's), and the readers'
// paths for a failed allocation get fuzzed as well. The shadow of a block
// of up to 32 MiB is cleared in place rather than mapped anew: a fresh
// mapping made every picture's free fault in its shadow page by page again,
// two thirds of the time of an input claiming the largest picture. Freed
// blocks wait in a quarantine of 16 MiB rather than 256: more than one
// input frees (two pictures of at most 2 MiB and their scratch), so a use
// after free within an input is still caught, and the differential targets
// ran a quarter faster for it.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=64:clear_shadow_mmap_threshold="
         "4194304:"
         "quarantine_size_mb=16";
}
