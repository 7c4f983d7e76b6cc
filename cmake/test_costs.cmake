# Read by CTest (not CMake) after every test program's list of tests: the tests
# known to run long get a cost, in seconds as measured on a sanitized build, so
# that a run with no timings of its own (a clean build) starts them first rather
# than leaving one to run alone at the end. Once a build folder has run the
# suite, CTest's own timings take the place of these. Each entry is a regular
# expression over test names (naming the group, so that a test split into rows
# still matches) and its cost; the first match counts.
set(tallowick_slow_tests
  # Tables of whole commands over two mounts: about 560 s in one test on a busy
  # machine, when it was started last.
  "^FontsFolderOpenFiles[./]" 560
)

list(LENGTH tallowick_slow_tests entries)
if(entries EQUAL 0)
  return()
endif()
math(EXPR last "${entries} - 2")
set(any_slow "")
foreach(i RANGE 0 ${last} 2)
  list(GET tallowick_slow_tests ${i} pattern)
  string(APPEND any_slow "|(${pattern})")
endforeach()
string(SUBSTRING "${any_slow}" 1 -1 any_slow)

foreach(list_name IN LISTS tallowick_test_lists)
  foreach(test IN LISTS ${list_name})
    if(NOT test MATCHES "${any_slow}")
      continue()
    endif()
    foreach(i RANGE 0 ${last} 2)
      list(GET tallowick_slow_tests ${i} pattern)
      if(test MATCHES "${pattern}")
        math(EXPR j "${i} + 1")
        list(GET tallowick_slow_tests ${j} cost)
        set_tests_properties("${test}" PROPERTIES COST ${cost})
        break()
      endif()
    endforeach()
  endforeach()
endforeach()
