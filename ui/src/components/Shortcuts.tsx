// The keys of the window, for a person who works without the mouse; the same
// list is in the README.
const shortcuts: ReadonlyArray<[string, string]> = [
  ["Tab, Shift+Tab", "перейти к следующему или предыдущему элементу"],
  ["Enter или Пробел", "нажать кнопку, открыть беседу, раздел или образец"],
  ["Enter", "отправить вопрос (в поле вопроса), найти (в поиске по справочнику), сохранить название беседы"],
  ["Shift+Enter", "новая строка в вопросе"],
  ["Esc", "остановить ответ; закрыть вопрос-подтверждение; отменить переименование или правку вопроса"],
  ["Стрелки", "выбрать тему беседы, размер модели или оформление"],
];

export function Shortcuts() {
  return (
    <section class="card" id="shortcuts" aria-labelledby="shortcuts-title">
      <h2 id="shortcuts-title">Сочетания клавиш</h2>
      <dl class="shortcuts">
        {shortcuts.map(([keys, what]) => (
          <div key={keys} class="shortcut">
            <dt>
              {keys.split(/(, | или )/).map((part, i) =>
                part === ", " || part === " или " ? part : <kbd key={i}>{part}</kbd>,
              )}
            </dt>
            <dd>{what}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}
