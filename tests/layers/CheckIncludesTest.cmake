# The include check's own test, run by ctest as a script:
#   cmake -DWORK_DIR=<folder> -P CheckIncludesTest.cmake
# Writes a small tree into WORK_DIR with a file for each way an include could slip past the rules
# (or be judged wrongly), runs both checks on it and expects exactly the faults listed here: each
# one named, and none for the includes that keep the rules.
cmake_minimum_required(VERSION 3.20)

if(NOT WORK_DIR)
  message(FATAL_ERROR "WORK_DIR must be given")
endif()
set(TREE "${WORK_DIR}/tree")
file(REMOVE_RECURSE "${TREE}")

# Writes the file APath of the tree with the lines that follow.
function(put APath)
  list(JOIN ARGN "\n" text)
  file(WRITE "${TREE}/${APath}" "${text}\n")
endfunction()

# The engine: layers crossed through every spelling of a path, Qt in every spelling, the rest of
# the tree, directives the check cannot read.
put(engine/LumoAVConverter.h
  [[#include "engine/FFmpegHlpr.h"]] [[#include <libavformat/avformat.h>]] [[#include "myutil/myutil.h"]]
  [[#include <sys/queue.h>]] [[#include <string>]] [[#include "ConverterTypes.h"]])
put(engine/FFmpegHlpr.h [[#include "engine/AVPtr.h"]] [[#include "../engine/job/JobRun.h"]])
put(engine/job/JobRun.h [[#include "../AVPtr.h"]] [[#include "platform/MainLoop.h"]])
put(engine/job/Picture.cpp [[#include "../LumoAVConverter.h"]] [[#include "../../app/OutputTargets.h"]])
put(engine/OptionRecords.h [[#include <string>]])
put(engine/AVPtr.h [[#include <engine/FFmpegHlpr.h>]])
put(engine/AVCodecHlpr.h [[#include "job/JobRun.h"]])
put(engine/AVUtilHlpr.h [[#include "FFmpegHlpr.h"]])
put(engine/ConverterTypes.h "#include \"${TREE}/engine/LumoAVConverter.h\"")
put(engine/LogMute.h
  [[#include <QString>]] [[#include <QtCore/QString>]] [[#include <qstring.h>]]
  [[#include <QtCore/qstring.h>]] [[#include <QtWidgets>]] [[#  include "../qt6/QtCore/qobject.h"]])
put(engine/Format.h
  [[#include <app/MainFrm.h>]] [[#include "../platform/Sys.h"]] [[#include <common/TestMedia.h>]]
  [[#import "job/JobRun.h"]])
put(engine/LockScope.h
  [[#include HEADER_NAME]] [[#include_next <string>]] "#include \\\n<QThread>" "# \\\ninclude <QSemaphore>"
  [[#/* hidden */include <QObject>]] [[%:include <QMutex>]])
put(engine/Stray.cpp [[#include <string>]])
# Characters a CMake list reads as its own, which must not hide the line after them.
file(WRITE "${TREE}/engine/ThreadSerial.h" [=[#include <string> // [unclosed
#include <QAtomicInt>
#include <vector> // a;b
#include <QMutexLocker>
]=])

# Beside the engine: its benchmark and tests see all of it and FFmpeg, but no Qt and no program.
put(bench/bench.cpp
  [[#include "engine/job/JobRun.h"]] [[#include <libavutil/frame.h>]] [[#include <QtCore>]]
  [[#include "../app/MainFrm.h"]])
put(tests/engine/RunFixtures.h
  [[#include "tests/common/TestMedia.h"]] [[#include "common/TestMedia.h"]] [[#include "../common/TestMedia.h"]]
  [[#include <qglobal.h>]] [[#include "tests/app/Fixture.h"]] [[#include "app/OutputTargets.h"]])
put(tests/common/EngineTestMain.cpp [[#include "engine/AVPtr.h"]])

# The units below the engine keep to themselves, in their sources as in their headers.
put(myutil/myutil.h [[#include <stddef.h>]])
put(platform/MainLoop.h [[#include <thread>]])
put(platform/MainLoop.cpp [[#include "MainLoop.h"]] [[#import <QTimer>]] [[#include "platform/Sys.h"]])
put(shared/StrToInt.h [[#include "shared/Settings.h"]] [[#include <QString>]])
put(shared/StrToInt.cpp [[#include "StrToInt.h"]] [[#include <QtCore/QString>]])
put(shared/VersionCompare.h [[#include "StrToInt.h"]])
put(shared/Settings.h [[#include <QSettings>]] [[#include "StrToInt.h"]])

# The platform's layers stand on the units below the engine and on each other, with Qt, but see
# neither the engine (not even its face), nor the programs, nor FFmpeg.
put(platform/Sys.h [[#include <QObject>]])
put(platform/Sys.cpp
  [[#include "Sys.h"]] [[#include "platform/MainLoop.h"]] [[#include "../shared/StrToInt.h"]]
  [[#include <QWidget>]] [[#import <libavformat/avformat.h>]] [[#  import "../engine/FFmpegHlpr.h"]]
  [[%:import <engine/LumoAVConverter.h>]] [[#include "app/MainFrm.h"]] [[#import SYS_HEADER]])

# The programs and the test support: the engine's face only, FFmpeg in no spelling.
put(app/MainFrm.h
  [[#include "engine/LumoAVConverter.h"]] [[#include <QString>]] [[#include "ui_MainFrm.h"]]
  [[#include "platform/Sys.h"]] [[#include "shared/StrToInt.h"]] [[#include "OutputTargets.h"]])
put(app/MainFrm.cpp
  [[#include "MainFrm.h"]] [[#include <libavformat/avformat.h>]] [[#include "libavutil/frame.h"]]
  [[#include "../libavutil/frame.h"]] [[#include <engine/FFmpegHlpr.h>]] [[#include "../engine/job/JobRun.h"]])
# The converter's table of targets, which the engine tests read too: the engine's record only.
put(app/OutputTargets.h
  [[#include "engine/OptionRecords.h"]] [[#include "shared/StrToInt.h"]] [[#include <QString>]]
  [[#include <libavutil/frame.h>]] [[#include "../engine/AVPtr.h"]] [[#include "MainFrm.h"]] [[#include "platform/Sys.h"]])
put(updater/Updater.cpp [[#include UPDATER_HEADER(net)]])
put(tests/common/TestMedia.h
  [[#include "engine/LumoAVConverter.h"]] [[#include <QString>]] [[#include <libavutil/frame.h>]]
  [[#include "../../engine/AVPtr.h"]])
put(tests/common/TestMedia.cpp [[#include "TestMedia.h"]] [[#include "../../app/MainFrm.h"]])
put(tests/app/Fixture.h [[#include "common/TestMedia.h"]] [[#include <QTest>]] [[#include "tests/platform/TestHttpServer.h"]])
put(tests/app/MainFrmTest.cpp [[#include "tests/app/Fixture.h"]] [[#include "tests/engine/RunFixtures.h"]])
put(tests/platform/TestHttpServer.h [[#include <QTcpServer>]] [[#include "platform/Sys.h"]] [[#import <libavutil/frame.h>]])

# Files of every C and C++ ending are read, however their headers are named.
put(app/MainFrmRows.inl [[#include <libavcodec/avcodec.h>]])
put(platform/Net.cxx [[#include <libavformat/avio.h>]])
put(tests/common/Probe.hh [[#include <QProcess>]])
put(engine/job/Stages.ipp [[#include "../LumoAVConverter.h"]])

set(EXPECTED_engine
  [[bench/bench.cpp (enginetests) includes "../app/MainFrm.h" = app/MainFrm.h, of programs, which enginetests may not reach (only engine, below, targets, common, enginetests)]]
  [[bench/bench.cpp (enginetests) includes the Qt header <QtCore>]]
  [[engine/AVCodecHlpr.h (loader) includes "job/JobRun.h" = engine/job/JobRun.h (job, a layer above it)]]
  [[engine/AVPtr.h (loader) includes <engine/FFmpegHlpr.h> = engine/FFmpegHlpr.h (job, a layer above it)]]
  [[engine/AVUtilHlpr.h (loader) includes "FFmpegHlpr.h" = engine/FFmpegHlpr.h (job, a layer above it)]]
  "engine/ConverterTypes.h (loader) includes \"${TREE}/engine/LumoAVConverter.h\" = engine/LumoAVConverter.h (converter, a layer above it)"
  [[engine/Format.h (loader) includes "../platform/Sys.h" = platform/Sys.h, of platform, which engine may not reach (only engine, below)]]
  [[engine/Format.h (loader) includes "job/JobRun.h" = engine/job/JobRun.h (job, a layer above it)]]
  [[engine/Format.h (loader) includes <app/MainFrm.h> = app/MainFrm.h, of programs, which engine may not reach (only engine, below)]]
  [[engine/Format.h (loader) includes <common/TestMedia.h> = tests/common/TestMedia.h, of common, which engine may not reach (only engine, below)]]
  [[engine/LockScope.h (loader) has '#include HEADER_NAME', which names no header the check can read]]
  [[engine/LockScope.h (loader) has '#include_next <string>', which names no header the check can read]]
  [[engine/LockScope.h (loader) includes the Qt header <QSemaphore>]]
  [[engine/LockScope.h (loader) includes the Qt header <QThread>]]
  [[engine/LockScope.h (loader) includes the Qt header <QMutex>]]
  [[engine/LockScope.h (loader) includes the Qt header <QObject>]]
  [[engine/LogMute.h (loader) includes the Qt header "../qt6/QtCore/qobject.h"]]
  [[engine/LogMute.h (loader) includes the Qt header <QString>]]
  [[engine/LogMute.h (loader) includes the Qt header <QtCore/QString>]]
  [[engine/LogMute.h (loader) includes the Qt header <QtCore/qstring.h>]]
  [[engine/LogMute.h (loader) includes the Qt header <QtWidgets>]]
  [[engine/LogMute.h (loader) includes the Qt header <qstring.h>]]
  [[engine/ThreadSerial.h (loader) includes the Qt header <QAtomicInt>]]
  [[engine/ThreadSerial.h (loader) includes the Qt header <QMutexLocker>]]
  [[engine/Stray.cpp: in no layer (add it to a layer of tests/layers/CheckIncludes.cmake)]]
  [[engine/job/Picture.cpp (job) includes "../LumoAVConverter.h" = engine/LumoAVConverter.h (converter, a layer above it)]]
  [[engine/job/Stages.ipp (job) includes "../LumoAVConverter.h" = engine/LumoAVConverter.h (converter, a layer above it)]]
  [[engine/job/Picture.cpp (job) includes "../../app/OutputTargets.h" = app/OutputTargets.h, of targets, which engine may not reach (only engine, below)]]
  [[tests/engine/RunFixtures.h (enginetests) includes "tests/app/Fixture.h", of programs, which enginetests may not reach (only engine, below, targets, common, enginetests)]]
  [[tests/engine/RunFixtures.h (enginetests) includes the Qt header <qglobal.h>]])
set(EXPECTED_programs
  [[app/OutputTargets.h (targets) includes "../engine/AVPtr.h" = engine/AVPtr.h, of engine, which targets may not reach (only face, below)]]
  [[app/OutputTargets.h (targets) includes "MainFrm.h" = app/MainFrm.h, of programs, which targets may not reach (only face, below)]]
  [[app/OutputTargets.h (targets) includes "platform/Sys.h", of platform, which targets may not reach (only face, below)]]
  [[app/OutputTargets.h (targets) includes the FFmpeg header <libavutil/frame.h>]]
  [[app/OutputTargets.h (targets) includes the Qt header <QString>]]
  [[app/MainFrm.cpp (programs) includes "../engine/job/JobRun.h" = engine/job/JobRun.h, of engine, which programs may not reach (only face, below, targets, common, platform, programs, other)]]
  [[app/MainFrm.cpp (programs) includes the FFmpeg header "../libavutil/frame.h"]]
  [[app/MainFrm.cpp (programs) includes the FFmpeg header "libavutil/frame.h"]]
  [[app/MainFrm.cpp (programs) includes <engine/FFmpegHlpr.h> = engine/FFmpegHlpr.h, of engine, which programs may not reach (only face, below, targets, common, platform, programs, other)]]
  [[app/MainFrm.cpp (programs) includes the FFmpeg header <libavformat/avformat.h>]]
  [[shared/StrToInt.h (below) includes "shared/Settings.h", of programs, which below may not reach (only below)]]
  [[shared/StrToInt.h (below) includes the Qt header <QString>]]
  [[platform/MainLoop.cpp (below) includes "platform/Sys.h", of platform, which below may not reach (only below)]]
  [[platform/MainLoop.cpp (below) includes the Qt header <QTimer>]]
  [[platform/Sys.cpp (platform) has '#import SYS_HEADER', which names no header the check can read]]
  [[platform/Sys.cpp (platform) includes "../engine/FFmpegHlpr.h" = engine/FFmpegHlpr.h, of engine, which platform may not reach (only below, platform)]]
  [[platform/Sys.cpp (platform) includes "app/MainFrm.h", of programs, which platform may not reach (only below, platform)]]
  [[platform/Sys.cpp (platform) includes <engine/LumoAVConverter.h> = engine/LumoAVConverter.h, of engine and face, which platform may not reach (only below, platform)]]
  [[platform/Sys.cpp (platform) includes the FFmpeg header <libavformat/avformat.h>]]
  [[shared/StrToInt.cpp (below) includes the Qt header <QtCore/QString>]]
  [[tests/app/MainFrmTest.cpp (programs) includes "tests/engine/RunFixtures.h", of enginetests, which programs may not reach (only face, below, targets, common, platform, programs, other)]]
  [[tests/common/TestMedia.cpp (common) includes "../../app/MainFrm.h" = app/MainFrm.h, of programs, which common may not reach (only face, below, common)]]
  [[tests/common/TestMedia.h (common) includes "../../engine/AVPtr.h" = engine/AVPtr.h, of engine, which common may not reach (only face, below, common)]]
  [[tests/common/TestMedia.h (common) includes the FFmpeg header <libavutil/frame.h>]]
  [[tests/common/TestMedia.h (common) includes the Qt header <QString>]]
  [[tests/platform/TestHttpServer.h (programs) includes the FFmpeg header <libavutil/frame.h>]]
  [[updater/Updater.cpp (programs) has '#include UPDATER_HEADER(net)', which names no header the check can read]]
  [[app/MainFrmRows.inl (programs) includes the FFmpeg header <libavcodec/avcodec.h>]]
  [[platform/Net.cxx (platform) includes the FFmpeg header <libavformat/avio.h>]]
  [[tests/common/Probe.hh (common) includes the Qt header <QProcess>]])

set(failed FALSE)
foreach(check engine programs)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${TREE} -DCHECK=${check} -P "${CMAKE_CURRENT_LIST_DIR}/CheckIncludes.cmake"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # The check names one fault a line, indented under its error message.
  string(REPLACE ";" "\\;" err "${err}")
  string(REPLACE "\n" ";" lines "${err}")
  set(faults)
  foreach(line IN LISTS lines)
    if(line MATCHES "^    (.+)$")
      list(APPEND faults "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(expected ${EXPECTED_${check}})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${faults})
  set(unexpected ${faults})
  list(REMOVE_ITEM unexpected ${expected})
  if(rc EQUAL 0 OR missing OR unexpected)
    set(failed TRUE)
    list(JOIN missing "\n    " missingText)
    list(JOIN unexpected "\n    " unexpectedText)
    message(NOTICE "Check ${check} (exit ${rc}):\n  not named:\n    ${missingText}\n  named but not expected:\n    ${unexpectedText}\n${out}${err}")
  else()
    list(LENGTH faults count)
    message(STATUS "Check ${check}: ${count} faults named, as expected")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "The include check misjudged the test tree in ${TREE}")
endif()
