#pragma once

// Everyday questions to the built-in corpus, eight for each of its ten
// documents, written the way people type them into the window: short,
// colloquial, inflected, now and then misspelt, and in their own words rather
// than the corpus's. Each names the document that answers it; a few topics
// are answered by two documents equally (the deduction for a bought
// apartment, maternity capital for a mortgage, tax on rent or on deposit
// interest), and then either counts.
//
// The table was written before anyone looked at what retrieval returns for
// it, and a question is never reworded to make it pass: a miss is a fault of
// the corpus's wording or of the scoring, not of the question.
//
// The corpus's sections were then worded so that these questions find them,
// which makes the table a measure of that wording rather than of questions
// nobody has tried yet. kHeldOutQuestions, written the same way after that
// work and before being run, stands for those: the corpus is never worded
// for it, so it shows how far the wording carries to new questions.
//
// kSecondHeldOutQuestions, four for each document, was written later still,
// before any change of the scoring that followed and before it was run: the
// scoring was chosen on kEverydayQuestions alone, and neither the corpus nor
// the scoring is ever fitted to it.
//
// kThirdHeldOutQuestions, four for each document, was written after the
// first two had been read question by question, and before the stop words
// and the rule for a second document's passages were tried, and before it
// was run: those were chosen on kEverydayQuestions alone, and it shows them
// on questions no choice has seen.

#include <array>
#include <cstddef>

namespace quillon::bench {

struct EverydayQuestion {
    const char* question;
    std::size_t document;            // the number (from 1) of the document that answers it
    std::size_t also_document = 0;   // another document that answers it as well, or 0
};

inline constexpr std::array kEverydayQuestions = {
    // 1. Покупка товаров
    EverydayQuestion{"сломался телефон через месяц", 1},
    EverydayQuestion{"кросовки не подошли по размеру, можно сдать обратно?", 1},
    EverydayQuestion{"можно вернуть нижнее белье если не подошло", 1},
    EverydayQuestion{"выкинул чек, магазин не берет товар назад", 1},
    EverydayQuestion{"не пришла посылка с озона", 1},
    EverydayQuestion{"ноутбук уже два месяца в ремонте по гарантии", 1},
    EverydayQuestion{"продавец не отдает деньги за бракованный холодильник", 1},
    EverydayQuestion{"куда пожаловаться на магазин который обманул", 1},

    // 2. Работы и услуги
    EverydayQuestion{"в химчистке испортили пуховик", 2},
    EverydayQuestion{"бригада затянула ремонт ванной на месяц, что можно требовать", 2},
    EverydayQuestion{"хочу расторгнуть договор с фитнес клубом и вернуть деньги за абонемент", 2},
    EverydayQuestion{"бросил онлайн курсы, вернут ли деньги", 2},
    EverydayQuestion{"задержали самолет на 6 часов что положено", 2},
    EverydayQuestion{"сдаю билет на поезд за день до отъезда, сколько вернут", 2},
    EverydayQuestion{"туроператор отменил поездку, как вернуть деньги за путевку", 2},
    EverydayQuestion{"стоматолог плохо поставил пломбу, можно вернуть деньги", 2},

    // 3. НДФЛ
    EverydayQuestion{"сколько налога с зарплаты 300 тысяч в месяц", 3},
    EverydayQuestion{"продал машину через год после покупки, надо платить налог?", 3},
    EverydayQuestion{"продаю квартиру, которая досталась по наследству, будет ли налог", 3},
    EverydayQuestion{"бабушка подарила квартиру, надо ли платить налог", 3},
    EverydayQuestion{"до какого числа подавать декларацию", 3},
    EverydayQuestion{"забыл подать декларацию, какой штраф", 3},
    EverydayQuestion{"живу за границей больше полугода, какой у меня налог", 3},
    EverydayQuestion{"выиграл в лотерею, сколько отдать государству", 3},

    // 4. Налоговые вычеты
    EverydayQuestion{"сколько вернут за зубы", 4},
    EverydayQuestion{"вычет за учебу ребенка в универе", 4},
    EverydayQuestion{"купили квартиру, сколько налога можно вернуть", 4, 8},
    EverydayQuestion{"вычет на детей сколько в месяц", 4},
    EverydayQuestion{"можно вернуть налог за абонемент в бассейн", 4},
    EverydayQuestion{"подал 3-ндфл на вычет, когда придут деньги", 4},
    EverydayQuestion{"вычет с процентов по ипотеке", 4},
    EverydayQuestion{"получить вычет у работодателя не дожидаясь конца года", 4},

    // 5. Налоги на имущество и занятость
    EverydayQuestion{"пришел налог на машину, почему такой большой", 5},
    EverydayQuestion{"пенсионер должен платить налог за дачу?", 5},
    EverydayQuestion{"как считается налог на квартиру", 5},
    EverydayQuestion{"не пришло уведомление из налоговой, что делать", 5},
    EverydayQuestion{"как оформить самозанятость через приложение", 5},
    EverydayQuestion{"сколько процентов платит самозанятый", 5},
    EverydayQuestion{"переплата на едином счете, как вернуть", 5},
    EverydayQuestion{"сколько взносы ИП за себя в этом году", 5},

    // 6. Госуслуги и документы
    EverydayQuestion{"потеряла паспорт на отдыхе", 6},
    EverydayQuestion{"поменять паспорт в 45 лет, сколько ждать", 6},
    EverydayQuestion{"сколько делается загранник", 6},
    EverydayQuestion{"как узнать свой инн", 6},
    EverydayQuestion{"где взять снилс ребенку", 6},
    EverydayQuestion{"как сделать временную прописку", 6},
    EverydayQuestion{"закончился срок прав, как поменять", 6},
    EverydayQuestion{"взломали госуслуги что делать", 6},

    // 7. Социальные выплаты и пенсии
    EverydayQuestion{"какие выплаты положены на ребенка", 7},
    EverydayQuestion{"сколько сейчас материнский капитал", 7},
    EverydayQuestion{"можно ли маткапиталом погасить ипотеку", 7, 8},
    EverydayQuestion{"сколько платят по больничному", 7},
    EverydayQuestion{"когда на пенсию женщине 1970 года рождения", 7},
    EverydayQuestion{"как расчитать свою будущую пенсию", 7},
    EverydayQuestion{"сколько платят декретные", 7},
    EverydayQuestion{"отказали в пособии из-за машины", 7},

    // 8. Жильё и ЖКХ
    EverydayQuestion{"нет горячей воды неделю, как сделать перерасчет", 8},
    EverydayQuestion{"уехал на месяц, можно не платить за воду", 8},
    EverydayQuestion{"когда поверять счетчики воды", 8},
    EverydayQuestion{"управляйка ничего не делает, куда жаловаться", 8},
    EverydayQuestion{"пенсионерам можно не платить за капремонт", 8},
    EverydayQuestion{"сдаю квартиру, что написать в договоре", 8},
    EverydayQuestion{"как проверить квартиру перед покупкой", 8},
    EverydayQuestion{"отключили свет за долги, законно ли", 8},

    // 9. Кредиты и долги
    EverydayQuestion{"коллекторы угрожают и звонят каждый день", 9},
    EverydayQuestion{"хочу погасить кредит досрочно, что нужно", 9},
    EverydayQuestion{"навязали страховку в кредите, как вернуть", 9},
    EverydayQuestion{"кредитные каникулы если потерял работу", 9},
    EverydayQuestion{"взял займ в мфо, проценты огромные", 9},
    EverydayQuestion{"как узнать свою кредитную историю", 9},
    EverydayQuestion{"приставы списали всю зарплату", 9},
    EverydayQuestion{"как объявить себя банкротом через мфц", 9},

    // 10. Личные финансы и защита от мошенничества
    EverydayQuestion{"мошенники сняли деньги", 10},
    EverydayQuestion{"позвонили из службы безопасности банка и просят перевести деньги", 10},
    EverydayQuestion{"у банка отозвали лицензию, вернут ли вклад", 10},
    EverydayQuestion{"сколько держать денег в подушке безопасности", 10},
    EverydayQuestion{"стоит ли вступать в программу долгосрочных сбережений", 10},
    EverydayQuestion{"как понять что это финансовая пирамида", 10},
    EverydayQuestion{"просят оформить карту и переводить через нее чужие деньги за процент", 10},
    EverydayQuestion{"перевел деньги по объявлению, а продавец пропал", 10},
};

inline constexpr std::array kHeldOutQuestions = {
    EverydayQuestion{"купил стиралку а она течет, что делать", 1},
    EverydayQuestion{"сколько ждать возврат денег за бракованный товар", 1},
    EverydayQuestion{"магазин требует деньги за диагностику по гарантии", 1},
    EverydayQuestion{"отменили поезд, вернут ли деньги за билет", 2},
    EverydayQuestion{"автошкола не возвращает деньги после отказа", 2},
    EverydayQuestion{"ателье испортило платье, что делать", 2},
    EverydayQuestion{"надо ли платить налог если сдаю квартиру", 3, 8},
    EverydayQuestion{"получил наследство, нужно платить ндфл?", 3},
    EverydayQuestion{"уезжаю работать за границу удаленно, какой налог", 3},
    EverydayQuestion{"как вернуть 13 процентов за лечение", 4},
    EverydayQuestion{"вычет за обучение в автошколе", 4},
    EverydayQuestion{"сколько раз можно получить вычет за квартиру", 4},
    EverydayQuestion{"льгота по налогу на машину для многодетных", 5},
    EverydayQuestion{"как узнать кадастровую стоимость квартиры и оспорить", 5},
    EverydayQuestion{"пришли пени за налог, которого я не знал", 5},
    EverydayQuestion{"как восстановить пароль от госуслуг", 6},
    EverydayQuestion{"сдать биометрию в банке, зачем", 6},
    EverydayQuestion{"где получить электронную подпись бесплатно", 6},
    EverydayQuestion{"сколько платят по безработице", 7},
    EverydayQuestion{"субсидия на коммуналку кто может получить", 7},
    EverydayQuestion{"больничный по уходу за ребенком сколько дней оплачивают", 7},
    EverydayQuestion{"соседи сверху затопили, управляющая не чинит", 8},
    EverydayQuestion{"сколько пени за долг по квартплате", 8},
    EverydayQuestion{"как поменять счетчик воды и кто платит", 8},
    EverydayQuestion{"отменить судебный приказ по кредиту", 9},
    EverydayQuestion{"сколько могут удержать из пенсии за долги", 9},
    EverydayQuestion{"как взять кредитные каникулы по ипотеке", 9},
    EverydayQuestion{"какой процент по вкладу не облагается налогом", 10, 3},
    EverydayQuestion{"звонят из полиции и говорят перевести деньги на безопасный счет", 10},
    EverydayQuestion{"брокер обещает доход 50 процентов в месяц", 10},
};

inline constexpr std::array kSecondHeldOutQuestions = {
    // 1. Покупка товаров
    EverydayQuestion{"купил куртку на вайлдберис, пришла с дыркой, как вернуть", 1},
    EverydayQuestion{"наушники перестали работать через 3 недели, а магазин отправляет в сервис", 1},
    EverydayQuestion{"можно ли обменять духи если не понравился запах", 1},
    EverydayQuestion{"телек сгорел через полтора года а гарантия была год, есть шанс?", 1},

    // 2. Работы и услуги
    EverydayQuestion{"автосервис чинил машину две недели вместо трех дней, положена неустойка?", 2},
    EverydayQuestion{"отменили рейс в турцию, авиакомпания не возвращает деньги за билеты", 2},
    EverydayQuestion{"хочу отказаться от курса процедур в салоне красоты, вернут деньги?", 2},
    EverydayQuestion{"шкаф на заказ сделали криво, мебельщик отказывается переделывать", 2},

    // 3. НДФЛ
    EverydayQuestion{"какой налог если зарплата 3 млн в год", 3},
    EverydayQuestion{"сколько надо владеть квартирой чтоб продать без налога", 3},
    EverydayQuestion{"выиграл в букмекерке 100к, надо платить налог?", 3},
    EverydayQuestion{"друг подарил машину, платить ли налог", 3},

    // 4. Налоговые вычеты
    EverydayQuestion{"вычет за лекарства какие нужны документы", 4},
    EverydayQuestion{"могу ли я получить вычет за учебу жены", 4},
    EverydayQuestion{"иис налоговый вычет сколько максимум", 4, 10},
    EverydayQuestion{"я мать одиночка, положен ли двойной вычет на ребенка", 4},

    // 5. Налоги на имущество и занятость
    EverydayQuestion{"налог на землю за участок в снт сколько платить", 5},
    EverydayQuestion{"работаю официально и хочу подрабатывать как самозанятый, так можно?", 5},
    EverydayQuestion{"как открыть ип на упрощенке", 5},
    EverydayQuestion{"пенсионерам есть скидка на налог за гараж?", 5},

    // 6. Госуслуги и документы
    EverydayQuestion{"как подтвердить учетку на госуслугах без похода в мфц", 6},
    EverydayQuestion{"украли сумку с документами, паспорт тоже", 6},
    EverydayQuestion{"через сколько дней надо прописаться в новой квартире", 6},
    EverydayQuestion{"потерял права", 6},

    // 7. Социальные выплаты и пенсии
    EverydayQuestion{"не дали детское пособие, говорят у мужа не было дохода", 7},
    EverydayQuestion{"сколько баллов надо чтобы дали пенсию", 7},
    EverydayQuestion{"скока денег дают когда родился ребенок", 7},
    EverydayQuestion{"можно ли забрать пенсионные накопления разом", 7},

    // 8. Жильё и ЖКХ
    EverydayQuestion{"в квартире холодно, батареи еле теплые, будет ли перерасчет", 8},
    EverydayQuestion{"как поменять управляющую компанию в доме", 8},
    EverydayQuestion{"хозяин квартиры не отдает залог при выезде", 8},
    EverydayQuestion{"покупаю в новостройке, что такое эскроу", 8},

    // 9. Кредиты и долги
    EverydayQuestion{"что смотреть в кредитном договоре перед подписью", 9},
    EverydayQuestion{"мфо звонит ночью и пишет родственникам", 9},
    EverydayQuestion{"какие деньги приставы не могут списать", 9},
    EverydayQuestion{"долгов 800 тысяч, платить нечем, что будет если подать на банкротство", 9},

    // 10. Личные финансы и защита от мошенничества
    EverydayQuestion{"позвонил типа следователь, сказал деньги в опасности, я перевела на какой то счет", 10},
    EverydayQuestion{"скока застраховано вкладов если банк лопнет", 10},
    EverydayQuestion{"пришла смс со ссылкой, ввел данные карты и деньги списали", 10},
    EverydayQuestion{"куда написать жалобу на банк, если он ничего не делает", 10, 2},
};

inline constexpr std::array kThirdHeldOutQuestions = {
    // 1. Покупка товаров
    EverydayQuestion{"купил пылесос на озоне, он не включается, что делать", 1},
    EverydayQuestion{"магазин не хочет менять куртку без чека", 1},
    EverydayQuestion{"гарантия кончилась а ноутбук сгорел, можно что то требовать?", 1},
    EverydayQuestion{"заказал диван доставили не того цвета", 1},
    // 2. Работы и услуги
    EverydayQuestion{"химчистка испортила пальто, как получить компенсацию", 2},
    EverydayQuestion{"автосервис затянул ремонт машины на месяц", 2},
    EverydayQuestion{"хочу отказаться от абонемента в фитнес и вернуть деньги", 2},
    EverydayQuestion{"парикмахер сжег волосы краской", 2},
    // 3. НДФЛ
    EverydayQuestion{"сколько процентов налог с зарплаты сейчас", 3},
    EverydayQuestion{"продаю квартиру которая в собственности 2 года, надо платить ндфл?", 3},
    EverydayQuestion{"сдаю комнату, как платить налог с аренды", 3, 5},
    EverydayQuestion{"нужно ли платить налог с выигрыша в лотерею", 3},
    // 4. Налоговые вычеты
    EverydayQuestion{"как вернуть 13 процентов за лечение зубов", 4},
    EverydayQuestion{"вычет за учебу ребенка в университете", 4},
    EverydayQuestion{"купили квартиру в ипотеку, какой вычет положен", 4, 8},
    EverydayQuestion{"как получить вычет за спорт", 4},
    // 5. Налоги на имущество и занятость
    EverydayQuestion{"пришел налог на дачу, а я пенсионер, можно не платить?", 5},
    EverydayQuestion{"как стать самозанятым и сколько платить", 5},
    EverydayQuestion{"транспортный налог на старую машину 150 лошадей сколько", 5},
    EverydayQuestion{"налог на квартиру посчитали по кадастру слишком много, как оспорить", 5},
    // 6. Госуслуги и документы
    EverydayQuestion{"как поменять паспорт в 45 лет", 6},
    EverydayQuestion{"потерял снилс что делать", 6},
    EverydayQuestion{"как подтвердить учетную запись на госуслугах", 6},
    EverydayQuestion{"сделать загранпаспорт ребенку через госуслуги", 6},
    // 7. Социальные выплаты и пенсии
    EverydayQuestion{"когда можно выйти на пенсию женщине 1970 года рождения", 7},
    EverydayQuestion{"как получить единое пособие на детей", 7},
    EverydayQuestion{"маткапитал на что можно потратить", 7},
    EverydayQuestion{"как узнать сколько у меня пенсионных баллов", 7},
    // 8. Жильё и ЖКХ
    EverydayQuestion{"управляющая компания не делает ремонт подъезда, куда жаловаться", 8},
    EverydayQuestion{"пересчет за воду если не жил в квартире месяц", 8},
    EverydayQuestion{"как прописать ребенка в квартиру", 8},
    EverydayQuestion{"соседи сверху затопили, кто платит за ремонт", 8},
    // 9. Кредиты и долги
    EverydayQuestion{"банк навязал страховку при кредите, можно вернуть", 9},
    EverydayQuestion{"можно ли списать долги через банкротство через мфц", 9},
    EverydayQuestion{"коллекторы звонят на работу, это законно?", 9},
    EverydayQuestion{"как уменьшить платеж по ипотеке", 9},
    // 10. Личные финансы и защита от мошенничества
    EverydayQuestion{"позвонили из службы безопасности банка просят код из смс", 10},
    EverydayQuestion{"перевел деньги мошеннику на авито, можно вернуть?", 10},
    EverydayQuestion{"как накопить на отпуск если зарплата маленькая", 10},
    EverydayQuestion{"застрахованы ли вклады если банк лопнет", 10},
};

}  // namespace quillon::bench
