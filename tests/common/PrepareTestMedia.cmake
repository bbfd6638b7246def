# Readies the build tree's shared test media folder before the tests that read it run.
#   cmake -DDIR=<folder> -P PrepareTestMedia.cmake
# A clip's file name carries its recipe's key, so a changed recipe makes a new file by itself;
# what this step adds is a stamp of the ffmpeg that made the clips: another ffmpeg (or another
# layout of the folder) empties it, and half-made files of an interrupted run are removed.
if(NOT DIR)
  message(FATAL_ERROR "DIR is not set")
endif()

set(layout 1)
execute_process(COMMAND ffmpeg -hide_banner -version OUTPUT_VARIABLE version RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  # Without ffmpeg the media tests skip themselves; nothing to ready.
  return()
endif()
string(REGEX MATCH "^[^\n]*" version "${version}")
set(stamp "layout ${layout}\n${version}\n")

set(old "")
if(EXISTS ${DIR}/stamp)
  file(READ ${DIR}/stamp old)
endif()
if(NOT old STREQUAL stamp)
  file(REMOVE_RECURSE ${DIR})
  file(MAKE_DIRECTORY ${DIR})
  file(WRITE ${DIR}/stamp "${stamp}")
  message(STATUS "test media folder ${DIR} made anew")
else()
  message(STATUS "test media folder ${DIR} reused")
endif()
file(REMOVE_RECURSE ${DIR}/tmp)
file(MAKE_DIRECTORY ${DIR}/tmp)
