// Run-time defaults of AddressSanitizer (with its leak checker) and
// UndefinedBehaviorSanitizer, linked into every program of a sanitized build
// (TW_SANITIZE, TW_BUILD_FUZZ). Built in rather than read from the
// environment because the tests start `tw`, `tw-sim` and `tw-tunnel` with an
// environment of their own; ASAN_OPTIONS or UBSAN_OPTIONS still win. Every
// leak is reported and none is suppressed: the state that libcurl and
// OpenSSL keep for the whole process stays reachable, so it is no report.

extern "C" {

const char* __asan_default_options() {
  return "detect_leaks=1:"
         "check_initialization_order=1:strict_init_order=1:"
         "detect_stack_use_after_return=1:"
         "strict_string_checks=1";
}

const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

}  // extern "C"
