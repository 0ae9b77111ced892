#pragma once

// Held-out chat messages that no section of the knowledge corpus helps to answer: greetings, thanks,
// small talk and questions about the assistant itself; everyday questions on other subjects; and
// questions that share everyday words with the corpus (телефон, машина, квартира, пенсия, банк...)
// but ask about something it does not cover. With such a message no section should reach the model
// or be shown under the answer as a source; the table measures how often one wrongly is. The
// messages were written by hand, the way people type into a chat box, from the documents' titles and
// section headings alone, without seeing the documents' text, any other table or any result of
// retrieval. It is a held-out table: it was never run before the rule it measures was fixed, and
// what it shows is never a reason to change the corpus or the scoring.

#include <array>

namespace quillon::bench {

inline constexpr std::array<const char*, 40> kHeldOutOffTopicMessages = {
    // Greetings, thanks, small talk and questions about the assistant
    "Привет)",
    "доброе утро! как настроение?",
    "пасиба огромное, очень выручил",
    "ты вообще кто, человек или программа?",
    "а как тебя зовут",
    "ты умеешь шутить? расскажи анекдот",
    "мне сегодня грустно, просто поговори со мной немного",
    "ты работаешь без интернета? откуда ты всё это знаешь",
    "пока, до завтра",
    "Хорошего вечера тебе!",
    "ты запоминаешь то что я тебе пишу или каждый раз всё с нуля?",
    "ок понятно",
    "а можно тебе писать по-английски или ты только русский понимаешь",

    // Everyday questions on other subjects
    "как сварить борщ чтоб он был красный а не корчневый",
    "уже третий день болит горло и температура 37,2, что можно попить",
    "посоветуй книжку типа гарри поттера только для взрослых",
    "Что посмотреть в Казани за два дня? Еду первый раз",
    "какая погода будет на выходных в питере",
    "котенок не ходит в лоток, гадит на ковёр, что делать??",
    "когда сажать помидоры на рассаду в средней полосе",
    "как найти площадь треугольника если известны все три стороны",
    "кто выйграл чемпионат мира по футболу в 2018",
    "муж второй год подряд забывает про годовщину, как с ним поговорить чтобы без ссоры",
    "как включить на айфоне процент заряда батареи",
    "почему небо голубое? объясни просто, для ребёнка 6 лет",
    "Как правильно делать планку и сколько секунд стоять новичку?",
    "как в экселе закрепить верхнюю строку",

    // Everyday words the corpus also uses, on subjects it does not cover
    "как перенести контакты и фотки со старого андроида на новый телефон",
    "машина зимой с утра плохо заводится, что проверить первым: аккумулятор или свечи?",
    "врач прописал витамин д, его лучше пить утром или вечером",
    "как написать резюме на первую работу если опыта вообще нет",
    "сын в этом году идёт в первый класс, что купить к школе кроме рюкзака",
    "на даче в доме завелись мыши, как избавиться без отравы, у нас кот",
    "мама вышла на пенсию и скучает дома, подскажи какое-нибудь хобби для неё",
    "скачал карту в навигаторе офлайн а маршрут всё равно не строит без интернета, почему",
    "хотим сами покрасить стены в квартире, какую краску взять чтобы без запаха",
    "как красиво сложить деньги в открытку на свадьбу",
    "сколько калорий в банке сгущёнки",
    "до скольки обычно работают магазины 31 декабря",
    "возле налоговой на улице ленина есть где нормально пообедать?",
};

}  // namespace quillon::bench
