# Keeps the dependencies one way, run by ctest as a script:
#   cmake -DSOURCE_DIR=<tree> -DCHECK=engine|programs -P CheckIncludes.cmake
# Every file in the folders of the check (CHECK_<check>) belongs to a part of the tree (PARTS), and
# includes of the tree only headers of the parts its own part reaches, and of the system none its
# part refuses (Qt, FFmpeg). Inside the engine, layers keep the order as well: a file includes
# engine headers of its own layer or of layers below it only.
# An include is judged by the file the compiler reads for it, however it is spelled: angle brackets,
# "../", a name beside the including file all find the same header. A header the tree does not hold
# is a system header and is judged by its name.
cmake_minimum_required(VERSION 3.20)

# Every ending a C or C++ file of the tree may have, as its globs and as the end of a pattern: a
# header included by another name (an .inl, an .ipp) is read like any other.
set(SOURCE_ENDINGS h hh hpp hxx h++ H inl ipp tpp tcc inc c cc cpp cxx c++ C ixx cppm)
list(JOIN SOURCE_ENDINGS "|" ending)
string(REPLACE "+" "\\+" ending "${ending}")
set(ANY_ENDING "\\.(${ending})$")

# The engine's layers, bottom up. A file belongs to the first layer with a pattern that matches
# its path (regular expressions on the path under the tree).
set(LAYERS loader job options logrouting converter)
set(LAYER_loader
  "^engine/AV(Ptr|CodecHlpr|FormatHlpr|UtilHlpr)${ANY_ENDING}"
  "^engine/(SwResampleHlpr|SwScaleHlpr|MyUtilHlpr)\\.h$"
  "^engine/(LibUnit|LibUnits|Format|FFmpegLibraries|Conversions|LockScope|LogMute|LogVerbosity|ThreadSerial)${ANY_ENDING}"
  "^engine/ConverterTypes\\.h$")
set(LAYER_options "^engine/OptionRecords\\.h$" "^engine/job/OptionRecords\\.cpp$")
set(LAYER_job "^engine/FFmpegHlpr${ANY_ENDING}" "^engine/job/[^/]+${ANY_ENDING}")
set(LAYER_logrouting "^engine/LogRouting${ANY_ENDING}")
set(LAYER_converter "^engine/LumoAVConverter${ANY_ENDING}" "^engine/ConverterJobs\\.h$")
# Matched in this order, so that job/OptionRecords.cpp is an option-records file.
set(MATCH_ORDER loader options logrouting converter job)

# The engine headers a program may include.
set(ENGINE_FACE engine/LumoAVConverter.h engine/OptionRecords.h engine/ConverterTypes.h)
# What the engine may include from outside engine/: the Qt-free units under it, headers and sources
# alike, since the engine is linked with them.
set(BELOW_ENGINE
  "^myutil/myutil\\.h$" "^shared/(StrToInt|VersionCompare)${ANY_ENDING}" "^platform/(MainLoop|FpuControl)${ANY_ENDING}")

# The parts of the tree. A file belongs to the first part with a pattern that matches its path;
# REACH_<part> names the parts whose headers it may include ("face": the engine's face, "other": a
# file of the tree no part claims, such as myutil/'s library), REFUSE_<part> the system headers it
# may not.
set(PARTS engine below targets enginetests common platform programs)
# The engine knows nothing of Qt and stands on the units below it only.
set(PART_engine "^engine/")
set(REACH_engine engine below)
set(REFUSE_engine QT)
# The engine and the programs both build on these, so they keep to themselves, free of Qt and FFmpeg.
set(PART_below ${BELOW_ENGINE})
set(REACH_below below)
set(REFUSE_below QT FFMPEG)
# The converter's table of output targets: the dialog builds its records from it and the engine
# tests convert with them, so both reach it. It knows of the engine only the record, and neither
# Qt nor FFmpeg.
set(PART_targets "^app/OutputTargets\\.h$")
set(REACH_targets face below)
set(REFUSE_targets QT FFMPEG)
# What drives the engine from beside it, with the libraries and ffmpeg: its benchmark, its tests and
# their main. They look inside the engine, but are built without Qt as the engine is.
set(PART_enginetests "^bench/" "^tests/engine/" "^tests/common/EngineTestMain\\.cpp$")
set(REACH_enginetests engine below targets common enginetests)
set(REFUSE_enginetests QT)
# The test support that engine tests and program tests both include: it keeps to the rules of
# both, so of the engine only its face, and neither Qt nor FFmpeg.
set(PART_common "^tests/common/")
set(REACH_common face below common)
set(REFUSE_common QT FFMPEG)
# The layers standing in for the system and its window framework, linked into both programs: the
# programs stand on them, so they reach neither the programs nor the engine, not even its face.
set(PART_platform "^platform/")
set(REACH_platform below platform)
set(REFUSE_platform FFMPEG)
# The programs, the units they share and their tests reach the engine only through its face and
# never see FFmpeg.
set(PART_programs "^(app|updater|shared|tests/app|tests/updater|tests/platform)/")
set(REACH_programs face below targets common platform programs other)
set(REFUSE_programs FFMPEG)

# The folders each check reads.
set(CHECK_engine engine bench tests/engine)
set(CHECK_programs app updater shared platform tests/app tests/updater tests/platform tests/common)

# System headers by name. Qt's module folders (QtCore/), its class headers (QString) and, since
# every module folder is on Qt's include path, its lower-case headers (qstring.h) on their own;
# GCC's quadmath.h reads as Qt too, which no part has a use for.
set(QT_NAME Qt)
set(QT_HEADER "(^|/)(Qt[A-Za-z0-9]*|qt[56])(/|$)|^Q[A-Z][A-Za-z0-9]*$|^q[a-z0-9_]+\\.h$")
set(FFMPEG_NAME FFmpeg)
set(FFMPEG_HEADER "(^|/)lib(avcodec|avformat|avutil|avfilter|avdevice|swscale|swresample|postproc)/")
# Where the compiler looks for a header after the including file's folder (a quoted name only):
# the project's include directories, the tree root for every target and tests/ for the users of
# the test support (tests/CMakeLists.txt).
set(INCLUDE_DIRS . tests)

if(NOT SOURCE_DIR OR NOT CHECK)
  message(FATAL_ERROR "SOURCE_DIR and CHECK (engine or programs) must be given")
endif()
if(NOT DEFINED CHECK_${CHECK})
  message(FATAL_ERROR "CHECK must be engine or programs, not ${CHECK}")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

# The includes of AFile into AResult, each as its spelling ("x.h" or <x.h>); #import reads a header
# as #include does, once. A directive the check cannot read (a macro name, include_next, a name split
# over lines) goes into AUnread.
function(read_includes AFile AResult AUnread)
  file(READ "${AFile}" text)
  # A list of the lines, as the compiler reads them: a line that ends in a backslash goes on in the
  # next; the characters a CMake list gives a meaning to ([ ] ;) are put aside.
  string(REGEX REPLACE "\\\\\r?\n" "" text "${text}")
  string(REGEX REPLACE "[][;]" "_" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  list(FILTER lines INCLUDE REGEX "^[ \t]*(#|%:)")
  set(found)
  set(unread)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " line "${line}")
    if(NOT line MATCHES "^[ \t]*(#|%:)[ \t]*(include|import)")
      continue()
    endif()
    if(line MATCHES "^[ \t]*(#|%:)[ \t]*(include|import)[ \t]*(\"[^\"]+\"|<[^>]+>)")
      list(APPEND found "${CMAKE_MATCH_3}")
    else()
      string(STRIP "${line}" line)
      list(APPEND unread "${line}")
    endif()
  endforeach()
  set(${AResult} "${found}" PARENT_SCOPE)
  set(${AUnread} "${unread}" PARENT_SCOPE)
endfunction()

# The file of the tree the compiler reads for the include ASpelling of AFile, as a path under the
# tree, into AResult; empty when the tree holds none (a system header).
function(resolve_include AFile ASpelling AResult)
  string(SUBSTRING "${ASpelling}" 1 -1 name)
  string(REGEX REPLACE ".$" "" name "${name}")
  set(candidates)
  if(IS_ABSOLUTE "${name}")
    set(candidates "${name}")
  else()
    set(dirs ${INCLUDE_DIRS})
    if(ASpelling MATCHES "^\"")
      get_filename_component(own "${AFile}" DIRECTORY)
      list(PREPEND dirs "${own}")
    endif()
    foreach(dir IN LISTS dirs)
      list(APPEND candidates "${SOURCE_DIR}/${dir}/${name}")
    endforeach()
  endif()
  foreach(candidate IN LISTS candidates)
    cmake_path(NORMAL_PATH candidate)
    if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
      cmake_path(IS_PREFIX SOURCE_DIR "${candidate}" NORMALIZE inTree)
      if(inTree)
        file(RELATIVE_PATH path "${SOURCE_DIR}" "${candidate}")
        set(${AResult} "${path}" PARENT_SCOPE)
      else()
        set(${AResult} "" PARENT_SCOPE)
      endif()
      return()
    endif()
  endforeach()
  set(${AResult} "" PARENT_SCOPE)
endfunction()

# The first of the names ANames whose patterns (the list APrefix<name>) match APath into AResult;
# empty when none does.
function(first_match APath ANames APrefix AResult)
  foreach(name IN LISTS ANames)
    foreach(pattern IN LISTS ${APrefix}${name})
      if(APath MATCHES "${pattern}")
        set(${AResult} ${name} PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${AResult} "" PARENT_SCOPE)
endfunction()

# The part of the tree APath belongs to into AResult; empty when no part claims it.
function(part_of APath AResult)
  first_match("${APath}" "${PARTS}" PART_ part)
  set(${AResult} "${part}" PARENT_SCOPE)
endfunction()

# What the header APath of the tree counts as for REACH: its part, "face" as well for the engine's
# face, "other" when no part claims it.
function(kinds_of APath AResult)
  part_of("${APath}" part)
  if(NOT part)
    set(part other)
  endif()
  if(APath IN_LIST ENGINE_FACE)
    list(APPEND part face)
  endif()
  set(${AResult} "${part}" PARENT_SCOPE)
endfunction()

# The position of APath's layer in LAYERS into AResult; -1 when no layer claims it.
function(layer_of APath AResult)
  first_match("${APath}" "${MATCH_ORDER}" LAYER_ layer)
  list(FIND LAYERS "${layer}" at)
  set(${AResult} ${at} PARENT_SCOPE)
endfunction()

# The faults of the file APath of the part APart, appended to the list AFaults.
function(check_file APath APart AFaults)
  set(faults ${${AFaults}})
  set(label ${APart})
  if(APart STREQUAL "engine")
    layer_of("${APath}" own)
    if(own LESS 0)
      list(APPEND faults "${APath}: in no layer (add it to a layer of tests/layers/CheckIncludes.cmake)")
      set(${AFaults} "${faults}" PARENT_SCOPE)
      return()
    endif()
    list(GET LAYERS ${own} label)
  endif()
  read_includes("${SOURCE_DIR}/${APath}" includes unread)
  foreach(line IN LISTS unread)
    list(APPEND faults "${APath} (${label}) has '${line}', which names no header the check can read")
  endforeach()
  foreach(spelling IN LISTS includes)
    resolve_include("${APath}" "${spelling}" header)
    if(NOT header)
      string(REGEX REPLACE "^.(.*).$" "\\1" name "${spelling}")
      foreach(refused IN LISTS REFUSE_${APart})
        if(name MATCHES "${${refused}_HEADER}")
          list(APPEND faults "${APath} (${label}) includes the ${${refused}_NAME} header ${spelling}")
        endif()
      endforeach()
      continue()
    endif()
    set(named "${spelling}")
    if(NOT spelling STREQUAL "\"${header}\"")
      string(APPEND named " = ${header}")
    endif()
    kinds_of("${header}" kinds)
    set(reached)
    foreach(kind IN LISTS kinds)
      if(kind IN_LIST REACH_${APart})
        set(reached ${kind})
        break()
      endif()
    endforeach()
    if(NOT reached)
      list(JOIN REACH_${APart} ", " reach)
      list(JOIN kinds " and " kindsText)
      list(APPEND faults "${APath} (${label}) includes ${named}, of ${kindsText}, which ${APart} may not reach (only ${reach})")
    elseif(reached STREQUAL "engine" AND APart STREQUAL "engine")
      layer_of("${header}" other)
      if(other GREATER own)
        list(GET LAYERS ${other} otherName)
        list(APPEND faults "${APath} (${label}) includes ${named} (${otherName}, a layer above it)")
      endif()
    endif()
  endforeach()
  set(${AFaults} "${faults}" PARENT_SCOPE)
endfunction()

set(files)
foreach(dir IN LISTS CHECK_${CHECK})
  set(globs)
  foreach(e IN LISTS SOURCE_ENDINGS)
    list(APPEND globs "${SOURCE_DIR}/${dir}/*.${e}")
  endforeach()
  file(GLOB_RECURSE found RELATIVE "${SOURCE_DIR}" ${globs})
  list(APPEND files ${found})
endforeach()
list(REMOVE_DUPLICATES files)
list(SORT files)
set(faults)
foreach(path IN LISTS files)
  part_of("${path}" part)
  if(NOT part)
    list(APPEND faults "${path}: in no part (add its folder to a part of tests/layers/CheckIncludes.cmake)")
    continue()
  endif()
  check_file("${path}" ${part} faults)
endforeach()

list(LENGTH files count)
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Include rule broken:\n  ${text}")
endif()
message(STATUS "${count} files checked (${CHECK}): no include breaks the rule")
