#pragma once
// Which sanitizer instruments this build, for the few tests whose subject the sanitizer itself
// disturbs (page faults, huge allocations). gcc defines __SANITIZE_ADDRESS__/__SANITIZE_THREAD__;
// clang 14 defines neither and answers __has_feature instead.

#if defined(__SANITIZE_ADDRESS__)
#define KRV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRV_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define KRV_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KRV_TEST_TSAN 1
#endif
#endif

#ifndef KRV_TEST_ASAN
#define KRV_TEST_ASAN 0
#endif
#ifndef KRV_TEST_TSAN
#define KRV_TEST_TSAN 0
#endif
