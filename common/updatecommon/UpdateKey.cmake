# Reads the publisher's public key that VISTREL_UPDATE_PUBLIC_KEY_FILE names into
# update_public_key (empty: no key, no updates) and sets update_key_is_test_key.
#
# The public half of the test key pair in tests/update-keys is refused, recognised by its text
# wherever the file lies and whatever the build type, unless VISTREL_TRUST_TEST_UPDATE_KEY is set
# (the test builds of scripts/test.sh set it): its secret half is in the repository, so a build
# that trusts it would install updates that anyone can sign.
#
# Included by CMakeLists.txt; also runs alone for its test:
#   cmake -DVISTREL_UPDATE_PUBLIC_KEY_FILE=FILE [-DVISTREL_TRUST_TEST_UPDATE_KEY=ON] -P UpdateKey.cmake
set(update_public_key "")
set(update_key_is_test_key OFF)
if(VISTREL_UPDATE_PUBLIC_KEY_FILE)
  file(STRINGS "${VISTREL_UPDATE_PUBLIC_KEY_FILE}" update_public_key LIMIT_COUNT 1)
  string(STRIP "${update_public_key}" update_public_key)
  if(NOT update_public_key MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "${VISTREL_UPDATE_PUBLIC_KEY_FILE}: the first line is not a base64 key")
  endif()
  file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../../tests/update-keys/test-public.key" test_key_text LIMIT_COUNT 1)
  string(STRIP "${test_key_text}" test_key_text)
  if(update_public_key STREQUAL test_key_text)
    set(update_key_is_test_key ON)
    if(NOT VISTREL_TRUST_TEST_UPDATE_KEY)
      message(FATAL_ERROR "${VISTREL_UPDATE_PUBLIC_KEY_FILE} holds the test key of tests/update-keys, whose "
        "secret half is public: a build given it would install updates anyone can sign. Only test builds "
        "take it, with -DVISTREL_TRUST_TEST_UPDATE_KEY=ON (scripts/test.sh).")
    endif()
  endif()
endif()
