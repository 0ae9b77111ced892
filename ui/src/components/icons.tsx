// Line icons drawn in the bundle, so nothing depends on the system's fonts.

interface IconProps {
  d: string;
}

function Icon({ d }: IconProps) {
  return (
    <svg class="icon" viewBox="0 0 24 24" width="18" height="18" aria-hidden="true" focusable="false">
      <path d={d} fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}

export const PencilIcon = () => <Icon d="M4 20h4L19 9l-4-4L4 16v4zM13.5 6.5l4 4" />;
export const TrashIcon = () => <Icon d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6" />;
export const CopyIcon = () => <Icon d="M9 9h11v11H9zM5 15H4V4h11v1" />;
export const RetryIcon = () => <Icon d="M4 12a8 8 0 0 1 14-5.3L20 9M20 4v5h-5M20 12a8 8 0 0 1-14 5.3L4 15M4 20v-5h5" />;
export const PrintIcon = () => <Icon d="M7 9V4h10v5M7 17H4v-8h16v8h-3M7 14h10v6H7z" />;
export const MarkdownIcon = () => <Icon d="M3 6h18v12H3zM6 15V9l3 3 3-3v6M16 9v6M14 13l2 2 2-2" />;
export const BookIcon = () => <Icon d="M5 4h11a3 3 0 0 1 3 3v13H8a3 3 0 0 1-3-3zM5 17a3 3 0 0 1 3-3h11" />;
export const SaveIcon = () => <Icon d="M12 4v11M7 10l5 5 5-5M5 20h14" />;
export const BackIcon = () => <Icon d="M15 5l-7 7 7 7" />;
export const SearchIcon = () => <Icon d="M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14zM20 20l-4-4" />;
