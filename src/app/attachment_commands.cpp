/*
 * Turns the files a person chooses into stored documents of a conversation and answers the page's
 * requests about them. An attach request registers each file in AttachmentReadings and queues a
 * task for it; the task waits for its turn, reads the file, splits it into passages, saves the
 * record and sends the finished event. The stop flag made at registration is shared by the
 * registry and the task, so a cancel or removal arriving as another command reaches a reading
 * under way. Listing joins the saved records with the readings still registered. Ids sent by the
 * page are checked before they reach the store or the registry.
 */
#include "app/attachment_commands.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/attachment_readings.h"
#include "attachments/attachment_store.h"
#include "attachments/document_vectors.h"
#include "attachments/read_document.h"
#include "attachments/reading_process.h"
#include "llama_runtime/compute_backends.h"
#include "rag/document_passages.h"
#include "rag/embedding_engine.h"
#include "runtime/file_dialogs.h"
#include "storage/utf8.h"

namespace quillon::app {

namespace {

constexpr std::string_view kAttach = "attach_document";

// The replace handler turns a malformed byte sequence into U+FFFD, where the default strict
// handler would throw instead of giving the event or answer its text. The indent of -1 keeps the
// JSON on one line.
std::string dump(const nlohmann::ordered_json& json) {
    // Names of files and text layers need not be UTF-8.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A missing argument keeps the error of required_string; a string that is present but is no id
// gets an error of the same form. The command's name serves only that message.
Result<std::string> conversation_arg(const CommandArgs& args, std::string_view command) {
    auto conversation = args.required_string("conversation");
    if (!conversation) return conversation;
    if (!attachments::valid_conversation_id(*conversation))
        return make_error("invalid args `conversation` for command `" + std::string(command) +
                          "`: not a conversation id");
    return conversation;
}

Result<std::string> attachment_arg(const CommandArgs& args, std::string_view command) {
    auto attachment = args.required_string("attachment");
    if (!attachment) return attachment;
    if (!attachments::valid_attachment_id(*attachment))
        return make_error("invalid args `attachment` for command `" + std::string(command) +
                          "`: not an attachment id");
    return attachment;
}

// The conversation and the document of theirs a command names.
struct DocumentArgs {
    std::string conversation;
    std::string attachment;
};

// The conversation is checked first, so when both ids are bad the error names the conversation.
// Each error is rewrapped because the Result types differ.
Result<DocumentArgs> document_args(const CommandArgs& args, std::string_view command) {
    auto conversation = conversation_arg(args, command);
    if (!conversation) return Error{conversation.error()};
    auto attachment = attachment_arg(args, command);
    if (!attachment) return Error{attachment.error()};
    return DocumentArgs{std::move(*conversation), std::move(*attachment)};
}

// The name the person sees: the file's name, its bytes that are not UTF-8
// replaced.
std::string display_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (storage::is_valid_utf8(name)) return name;
    // Writing the name out replaces the bad bytes, and parsing it back removes the quotes and
    // escapes that JSON added. A name made of "a", the byte FF and ".pdf" comes back as "a",
    // U+FFFD and ".pdf".
    return nlohmann::json::parse(dump(nlohmann::ordered_json(name))).get<std::string>();
}

// What the page gets about a document, in the list and in the finished event alike. "pages" is a
// count, not the text, which get_document_page gives one page at a time.
nlohmann::ordered_json summary(const attachments::StoredDocument& document) {
    nlohmann::ordered_json json;
    json["attachment"] = document.attachment;
    json["name"] = document.name;
    json["size"] = document.size;
    json["pages"] = document.pages.size();
    json["format"] = document.format;
    json["ocrPages"] = document.ocr_pages;
    json["sha256"] = document.sha256;
    json["addedAt"] = document.added_at;
    return json;
}

std::string format_text(attachments::DocumentFormat format) {
    switch (format) {
    case attachments::DocumentFormat::pdf: return "pdf";
    case attachments::DocumentFormat::docx: return "docx";
    case attachments::DocumentFormat::odt: return "odt";
    case attachments::DocumentFormat::image: return "image";
    // Leaves the switch for the return below, which also serves a value outside the enumerators.
    // Without a default label, a compiler that checks enum switches can point out a new format
    // here.
    case attachments::DocumentFormat::text: break;
    }
    return "text";
}

// Documents are read one at a time: a scan's pages take an OCR engine of
// about 100 MB and the processor's cores each, and ten files chosen together
// should not take ten of them at once. Taken before the records' folder lock
// (see attachments/attachment_store.h), never after it.
std::mutex& reading_turn() {
    // Made on the first call, which the language guards against threads arriving together, and
    // shared by every reading in the process.
    static std::mutex turn;
    return turn;
}

// Waits for this reading's turn; false when it was stopped meanwhile.
bool wait_for_turn(std::unique_lock<std::mutex>& turn, const std::atomic<bool>& stop) {
    // Polling instead of a blocking lock() is what lets a queued reading notice its stop flag,
    // within about 50 ms, while another file holds the turn. It gives no first-come order among
    // those waiting.
    while (!turn.try_lock()) {
        if (stop.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Wall-clock milliseconds since the Unix epoch, so a clock that is set back can give a later
// document a smaller value.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A file is read by the documents' reader, in a process of its own, so that a
// decoder's fault on a broken file costs that file and not the program. A
// build without the reader beside it (a program copied out of its tree)
// reads in this process instead.
Result<attachments::ReadDocument> read_in_reader(const std::filesystem::path& path, const std::string& name,
                                                 const attachments::ReadControl& control) {
    const std::filesystem::path reader =
        llama_runtime::backend_module_dir() / std::string(attachments::kReaderExecutableName);
    // A reader that is absent and one that may not be executed are treated alike. Both ways of
    // reading get the same control, so the caller needs no knowledge of which one ran.
    if (::access(reader.c_str(), X_OK) != 0) return attachments::read_document(path, name, control);
    return attachments::read_document_apart(reader, path, name, control);
}

// One file, read on the pool for blocking work; the end is always reported.
void read_attachment(const runtime::AppHandle& app, const std::string& conversation, const std::string& attachment,
                     const std::string& name, const std::filesystem::path& path, std::int64_t added_at,
                     const std::shared_ptr<std::atomic<bool>>& stop) {
    auto& readings = app.state<AttachmentReadings>();
    // Every key gets its neutral value up front, so each finished event has the same shape however
    // the reading ends; the branches below replace only what their outcome changes.
    nlohmann::ordered_json finished;
    finished["conversation"] = conversation;
    finished["attachment"] = attachment;
    finished["name"] = name;
    finished["document"] = nullptr;
    finished["error"] = nullptr;
    finished["stopped"] = false;
    // Declared unlocked and outside the try block, so that the code after the catch can still
    // release the turn when the reading threw while holding it.
    std::unique_lock<std::mutex> turn(reading_turn(), std::defer_lock);
    std::optional<attachments::StoredDocument> kept;
    try {
        if (!wait_for_turn(turn, *stop)) {
            finished["stopped"] = true;
            // The turn was never taken on this path, so there is nothing to unlock, but the
            // registry entry must still go and the event must still be sent.
            readings.end(attachment);
            app.emit(kAttachmentFinishedEvent, dump(finished));
            return;
        }
        attachments::ReadControl control;
        // A bare pointer is enough: this task holds a shared_ptr to the flag until it returns,
        // even after the registry has dropped its own.
        control.stop = stop.get();
        control.progress = [&](std::size_t done, std::size_t total) {
            // The registry is updated before the event goes out, so a list_documents call made on
            // hearing the event finds at least this much progress.
            readings.progress(attachment, done, total);
            nlohmann::ordered_json progress;
            progress["conversation"] = conversation;
            progress["attachment"] = attachment;
            progress["done"] = done;
            progress["total"] = total;
            app.emit(kAttachmentProgressEvent, progress.dump());
        };
        auto read = read_in_reader(path, name, control);
        if (!read) {
            // The flag decides how a failed read is reported: once a stop was asked for, the
            // person sees a stopped reading and not an error, whatever text the read came back
            // with.
            if (stop->load()) {
                finished["stopped"] = true;
            } else {
                finished["error"] = read.error();
            }
        } else {
            attachments::StoredDocument document;
            document.attachment = attachment;
            document.name = name;
            document.added_at = added_at;
            document.size = read->size;
            document.sha256 = read->sha256;
            document.format = format_text(read->format);
            // The passages are cut before the loop below, which moves the text out of each page
            // and leaves nothing dependable to split.
            document.passages = rag::split_document_passages(read->pages);
            for (rag::PageText& page : read->pages) {
                // Page numbers count from 1, and this runs before the page is added: with two
                // pages already stored, a recognized third page is recorded as 2 + 1 = 3.
                if (page.recognized) document.ocr_pages.push_back(static_cast<std::uint32_t>(document.pages.size() + 1));
                document.pages.push_back(std::move(page.text));
            }
            // Three outcomes: an error, false when the save gave way to a stop, and true when the
            // record was kept. The flag is passed along because a removal may arrive after the
            // read has finished but before the record is written.
            auto saved = attachments::save_document(app.app_local_data_dir(), conversation, document, stop.get());
            if (!saved) {
                finished["error"] = "Документ " + attachments::quoted_name(name) +
                                    " прочитан, но не сохранён: проверьте, есть ли место на диске.\nПодробности: " +
                                    saved.error();
            } else if (!*saved) {
                finished["stopped"] = true;
            } else {
                // The summary is taken first, since the next line moves the document away for the
                // embedding step.
                finished["document"] = summary(document);
                kept = std::move(document);
            }
        }
    } catch (const std::exception& e) {
        finished["error"] = "Документ " + attachments::quoted_name(name) + " не удалось прочитать.\nПодробности: " +
                            e.what();
    }
    // unlock() throws on a lock that is not held, which is the case when the exception came before
    // the turn was won. Releasing here lets the next file start while this one's vectors are being
    // made.
    if (turn.owns_lock()) turn.unlock();
    // The entry goes before the event is sent, so a page that lists the documents on hearing it no
    // longer finds this file among the readings.
    readings.end(attachment);
    app.emit(kAttachmentFinishedEvent, dump(finished));
    // With the embedding model loaded, the passages' vectors are made now,
    // after the card says the document is read, so the first question about
    // it does not wait for them; a document read before the model loaded is
    // embedded by its first question instead.
    if (kept) {
        // The outcome has already been reported, so nothing here may change it: the result is
        // discarded and a failure is dropped.
        try {
            (void)attachments::document_passage_vectors(app.app_local_data_dir(), conversation, *kept,
                                                        rag::embedding_engine(), [&] { return stop->load(); });
        } catch (const std::exception&) {
            // The vectors are a cache: the question makes them.
        }
    }
}

}  // namespace

// Answers the responder once on each path: an error, null, or the list of readings begun. It does
// not wait for the files to be read; their results arrive as events.
void start_attach_document(const nlohmann::json& args, const runtime::Responder& responder,
                           const runtime::AppHandle& app) {
    std::vector<std::filesystem::path> chosen;
    std::string conversation;
    try {
        auto named = conversation_arg(CommandArgs(kAttach, args), kAttach);
        if (!named) {
            responder.fail(named.error());
            return;
        }
        conversation = std::move(*named);
        (void)app.state<AttachmentReadings>();  // fails here, before the dialog, without it
        chosen = app.state<runtime::FileDialogs>().choose_open_files(
            "Выберите документы", "Документы (PDF, DOCX, ODT, текст, снимки страниц)",
            {"*.pdf", "*.PDF", "*.docx", "*.DOCX", "*.odt", "*.ODT", "*.txt", "*.TXT", "*.jpg", "*.JPG", "*.jpeg",
             "*.JPEG", "*.png", "*.PNG", "*.tif", "*.TIF", "*.tiff", "*.TIFF", "*.webp", "*.WEBP"});
    } catch (const std::exception& e) {
        responder.fail("command attach_document failed: " + std::string(e.what()));
        return;
    }
    // An empty choice answers null rather than an empty list, and no reading is registered.
    if (chosen.empty()) {
        responder.succeed_json("null");
        return;
    }
    nlohmann::ordered_json begun = nlohmann::ordered_json::array();
    auto& readings = app.state<AttachmentReadings>();
    // Files chosen together keep the order they were chosen in, one
    // millisecond apart.
    std::int64_t added_at = now_ms();
    for (const std::filesystem::path& path : chosen) {
        const std::string attachment = attachments::new_attachment_id();
        const std::string name = display_name(path);
        // Registered before the task is queued, so that a cancel finds the entry at once. Were the
        // order reversed, a quick task could call end first and the entry added afterwards would
        // stay for good.
        auto stop = readings.begin(conversation, attachment, name);
        begun.push_back({{"attachment", attachment}, {"name", name}});
        // Everything is captured by value, because the loop variables and the references passed in
        // may be gone by the time the task runs.
        app.runtime().run_blocking([app, conversation, attachment, name, path, added_at, stop] {
            read_attachment(app, conversation, attachment, name, path, added_at, stop);
        });
        // Tasks may win the reading turn in another order, so the order is fixed here: three files
        // chosen at 5000 get 5000, 5001 and 5002 whichever is read first.
        ++added_at;
    }
    responder.succeed_json(dump(begun));
}

// True means the flag was set, not that the reading has ended; the task notices it later and
// reports the end itself. An unknown or already finished id gives false and no error.
Result<std::string> handle_cancel_attachment(const CommandArgs& args, const runtime::AppHandle& app) {
    auto attachment = attachment_arg(args, "cancel_attachment");
    if (!attachment) return Error{attachment.error()};
    return app.state<AttachmentReadings>().stop(*attachment) ? std::string("true") : std::string("false");
}

Result<std::string> handle_list_documents(const CommandArgs& args, const runtime::AppHandle& app) {
    auto conversation = conversation_arg(args, "list_documents");
    if (!conversation) return Error{conversation.error()};
    const auto stored = attachments::load_documents(app.app_local_data_dir(), *conversation);
    nlohmann::ordered_json answer;
    answer["documents"] = nlohmann::ordered_json::array();
    for (const auto& document : stored.documents) answer["documents"].push_back(summary(document));
    answer["reading"] = nlohmann::ordered_json::array();
    // running() returns copies, so the registry's lock is already released while the answer is
    // built.
    for (const auto& reading : app.state<AttachmentReadings>().running(*conversation))
        answer["reading"].push_back({{"attachment", reading.attachment},
                                     {"name", reading.name},
                                     {"done", reading.done},
                                     {"total", reading.total}});
    answer["problems"] = nlohmann::ordered_json::array();
    // Records with problems are listed beside the good ones, so one of them does not fail the
    // whole list.
    for (const auto& problem : stored.problems)
        answer["problems"].push_back({{"attachment", problem.attachment}, {"error", problem.error}});
    return dump(answer);
}

Result<std::string> handle_get_document_page(const CommandArgs& args, const runtime::AppHandle& app) {
    auto named = document_args(args, "get_document_page");
    if (!named) return Error{named.error()};
    auto page = args.required_u32("page");
    if (!page) return Error{page.error()};
    auto passage = args.optional_u32("passage");
    if (!passage) return Error{passage.error()};
    auto document = attachments::load_document(app.app_local_data_dir(), named->conversation, named->attachment);
    if (!document) return Error{document.error()};
    // Pages count from 1, and this check keeps the subtraction below from wrapping on 0. A
    // document of 3 pages takes 1 to 3 and refuses 4; one without pages refuses every number.
    if (*page < 1 || *page > document->pages.size())
        return make_error("invalid args `page` for command `get_document_page`: the document has " +
                          std::to_string(document->pages.size()) + " pages");
    const std::string& text = document->pages[*page - 1];
    nlohmann::ordered_json answer;
    answer["attachment"] = document->attachment;
    answer["name"] = document->name;
    answer["page"] = *page;
    answer["pages"] = document->pages.size();
    answer["text"] = text;
    answer["marked"] = nullptr;
    // The passage is marked on its own page only; a stored source that no
    // longer fits the record opens the page unmarked.
    if (*passage && **passage < document->passages.size()) {
        const rag::DocumentPassage& marked = document->passages[**passage];
        if (marked.page == *page && marked.end <= text.size()) {
            // The offsets count bytes and end is exclusive. In a text of 10 bytes, a passage from
            // 3 to 7 gives 3 bytes before, 4 marked and 3 after, which joined together are the
            // whole text again.
            answer["marked"] = {{"before", text.substr(0, marked.begin)},
                                {"passage", text.substr(marked.begin, marked.end - marked.begin)},
                                {"after", text.substr(marked.end)}};
        }
    }
    return dump(answer);
}

Result<std::string> handle_remove_document(const CommandArgs& args, const runtime::AppHandle& app) {
    auto named = document_args(args, "remove_document");
    if (!named) return Error{named.error()};
    // The stop comes before the removal, so a reading that has not saved yet can see it. The
    // result is ignored, since a document already read has no reading to stop; naming the
    // conversation leaves another conversation's reading alone.
    app.state<AttachmentReadings>().stop(named->attachment, &named->conversation);
    if (auto removed = attachments::remove_document(app.app_local_data_dir(), named->conversation, named->attachment);
        !removed)
        return Error{removed.error()};
    return std::string("null");
}

Result<std::string> handle_remove_conversation_documents(const CommandArgs& args, const runtime::AppHandle& app) {
    auto conversation = conversation_arg(args, "remove_conversation_documents");
    if (!conversation) return Error{conversation.error()};
    // As for a single document, the flags are set before the records are removed. This only asks
    // the readings to stop and does not wait for them.
    app.state<AttachmentReadings>().stop_conversation(*conversation);
    if (auto removed = attachments::remove_conversation_documents(app.app_local_data_dir(), *conversation); !removed)
        return Error{removed.error()};
    return std::string("null");
}

}  // namespace quillon::app
