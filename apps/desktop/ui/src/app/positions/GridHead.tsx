/** A list's header row: each column's title, the numeric ones set right. */
export function GridHead({ columns, numeric }: { columns: readonly string[]; numeric: readonly string[] }) {
  return (
    <thead>
      <tr>
        {columns.map((c) => (
          <th key={c} className={numeric.includes(c) ? "num" : undefined}>
            {c}
          </th>
        ))}
      </tr>
    </thead>
  );
}
