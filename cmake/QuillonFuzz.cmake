# The fuzz targets (fuzz/), by name: NAME_fuzz.cpp, seeds in fuzz/seeds/NAME/
# and, where one helps, the dictionary fuzz/dictionaries/NAME.dict.
set(QUILLON_FUZZ_TARGETS
  records tier_preference profile manifest source_record vector_cache split_terms unicode_text passages
  utf8_stream_decoder profile_cleaning search_queries bridge_message command_args office_document document_passages)

# In the fuzz tree itself: our code is built with coverage for libFuzzer and
# with the address and undefined-behaviour sanitizers, every finding fatal.
# Called after llama.cpp and the build-time tools are declared, which stay as
# they are.
macro(quillon_fuzz_flags)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endmacro()
