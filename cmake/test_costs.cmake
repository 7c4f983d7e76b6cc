# Read by CTest (not CMake) after every test program's list of tests: the tests
# known to run long get a cost, in seconds as measured on a sanitized build, so
# that a run with no timings of its own (a clean build) starts them first rather
# than leaving one to run alone at the end. Once a build folder has run the
# suite, CTest's own timings take the place of these. Each entry is a regular
# expression over test names (naming the group, so that a test split into rows
# still matches) and its cost; the first match counts.
set(tallowick_slow_tests
  # Measured in one whole run of the suite, eight tests at a time, on a machine
  # shared with other builds (load 30 to 60 on 8 cores): the longest test of each
  # group, in seconds. Whole commands run many times over (each a sanitized
  # process), tables over FUSE mounts, processes racing on one project.
  "^CliEndToEnd[.]" 525
  "^BuildOutputLinks[.]" 495
  "^CliCommandSignals[.]" 395
  "^Concurrent[.]" 385
  "^CliDoctorInstallLock[.]" 275
  "^HostileFiles[.]" 195
  "^FontsFolderOpenFiles[./]" 155
  "^CliDoctorRepair[.]" 120
  "^ImportCutShort[.]" 115
  "^ProjectFont[.]" 105
  "^CliPausedHolders[.]" 90
  "^CliBuildSignals[.]" 85
  "^CodepointStability[.]" 85
  "^ProjectHold[.]" 80
  "^CliLockFallbacks[.]" 80
  "^CliUninstallAllFonts[.]" 80
  "^LeftoverSweeps[.]" 75
  "^ManagedFolderRaces[.]" 65
  "^DeletionWithOpenFiles[.]" 65
)

list(LENGTH tallowick_slow_tests entries)
if(entries EQUAL 0)
  return()
endif()
math(EXPR last "${entries} - 2")
set(any_slow "")
foreach(i RANGE 0 ${last} 2)
  list(GET tallowick_slow_tests ${i} pattern)
  # Joined bare: CMake's regular expressions take at most nine groups.
  string(APPEND any_slow "|${pattern}")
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
