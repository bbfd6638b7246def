# Keeps the dependencies one way, run by ctest as a script:
#   cmake -DSOURCE_DIR=<tree> -DCHECK=engine -P CheckIncludes.cmake
#     every file under engine/ belongs to one layer and includes engine headers of its own layer
#     or of layers below it only, and of the rest of the tree only the Qt-free units below the
#     engine (BELOW_ENGINE), never the programs, the shared window units or Qt;
#   cmake -DSOURCE_DIR=<tree> -DCHECK=programs -P CheckIncludes.cmake
#     the programs and their tests include no FFmpeg header, and of the engine only its face.
cmake_minimum_required(VERSION 3.20)

# The engine's layers, bottom up. A file belongs to the first layer with a pattern that matches
# its path (regular expressions on the path under the tree).
set(LAYERS loader job options logrouting converter)
set(LAYER_loader
  "^engine/AV(Ptr|CodecHlpr|FormatHlpr|UtilHlpr)\\.(h|cpp)$"
  "^engine/(SwResampleHlpr|SwScaleHlpr|MyUtilHlpr)\\.h$"
  "^engine/(LibUnit|LibUnits|Format|FFmpegLibraries|Conversions|LockScope|LogMute|LogVerbosity|ThreadSerial)\\.(h|cpp)$"
  "^engine/ConverterTypes\\.h$")
set(LAYER_options "^engine/OptionRecords\\.h$" "^engine/job/OptionRecords\\.cpp$")
set(LAYER_job "^engine/FFmpegHlpr\\.(h|cpp)$" "^engine/job/[^/]+\\.(h|cpp)$")
set(LAYER_logrouting "^engine/LogRouting\\.(h|cpp)$")
set(LAYER_converter "^engine/LumoAVConverter\\.(h|cpp)$" "^engine/ConverterJobs\\.h$")
# Matched in this order, so that job/OptionRecords.cpp is an option-records file.
set(MATCH_ORDER loader options logrouting converter job)

# The engine headers a program may include.
set(ENGINE_FACE engine/LumoAVConverter.h engine/OptionRecords.h engine/ConverterTypes.h)
set(PROGRAM_DIRS app updater shared tests/app tests/updater)
# What the engine may include from outside engine/: the Qt-free units under it.
set(BELOW_ENGINE "^(myutil/myutil\\.h|shared/(StrToInt|VersionCompare)\\.h|platform/(MainLoop|FpuControl)\\.h)$")
set(FFMPEG_HEADER "^lib(avcodec|avformat|avutil|avfilter|avdevice|swscale|swresample|postproc)/")

if(NOT SOURCE_DIR OR NOT CHECK)
  message(FATAL_ERROR "SOURCE_DIR and CHECK (engine or programs) must be given")
endif()

# The headers AFile includes: quoted ones into AQuoted, angled ones into AAngled.
function(read_includes AFile AQuoted AAngled)
  file(STRINGS "${AFile}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  set(quoted)
  set(angled)
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      list(APPEND quoted "${CMAKE_MATCH_1}")
    elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      list(APPEND angled "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${AQuoted} "${quoted}" PARENT_SCOPE)
  set(${AAngled} "${angled}" PARENT_SCOPE)
endfunction()

# The position of APath's layer in LAYERS into AResult; -1 when no layer claims it.
function(layer_of APath AResult)
  foreach(layer IN LISTS MATCH_ORDER)
    foreach(pattern IN LISTS LAYER_${layer})
      if(APath MATCHES "${pattern}")
        list(FIND LAYERS ${layer} at)
        set(${AResult} ${at} PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${AResult} -1 PARENT_SCOPE)
endfunction()

set(faults)
if(CHECK STREQUAL "engine")
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/engine/*.h" "${SOURCE_DIR}/engine/*.cpp")
  list(SORT files)
  foreach(path IN LISTS files)
    layer_of("${path}" own)
    if(own LESS 0)
      list(APPEND faults "${path}: in no layer (add it to a layer of tests/layers/CheckIncludes.cmake)")
      continue()
    endif()
    list(GET LAYERS ${own} ownName)
    read_includes("${SOURCE_DIR}/${path}" quoted angled)
    foreach(header IN LISTS angled)
      if(header MATCHES "^Q")
        list(APPEND faults "${path} (${ownName}) includes the Qt header ${header}")
      endif()
    endforeach()
    foreach(header IN LISTS quoted)
      if(NOT header MATCHES "^engine/")
        if(NOT header MATCHES "${BELOW_ENGINE}")
          list(APPEND faults "${path} (${ownName}) includes ${header}, which is not a unit below the engine")
        endif()
        continue()
      endif()
      layer_of("${header}" other)
      if(other GREATER own)
        list(GET LAYERS ${other} otherName)
        list(APPEND faults "${path} (${ownName}) includes ${header} (${otherName}, a layer above it)")
      endif()
    endforeach()
  endforeach()
elseif(CHECK STREQUAL "programs")
  set(files)
  foreach(dir IN LISTS PROGRAM_DIRS)
    file(GLOB_RECURSE found RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${dir}/*.h" "${SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND files ${found})
  endforeach()
  list(SORT files)
  foreach(path IN LISTS files)
    read_includes("${SOURCE_DIR}/${path}" quoted angled)
    foreach(header IN LISTS angled quoted)
      if(header MATCHES "${FFMPEG_HEADER}")
        list(APPEND faults "${path} includes the FFmpeg header ${header}")
      elseif(header MATCHES "^engine/" AND NOT header IN_LIST ENGINE_FACE)
        list(APPEND faults "${path} includes ${header}; a program reaches the engine only through ${ENGINE_FACE}")
      endif()
    endforeach()
  endforeach()
else()
  message(FATAL_ERROR "CHECK must be engine or programs, not ${CHECK}")
endif()

list(LENGTH files count)
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Include rule broken:\n  ${text}")
endif()
message(STATUS "${count} files checked (${CHECK}): no include breaks the rule")
